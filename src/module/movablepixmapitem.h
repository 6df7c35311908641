// A preview picture the user drags to place an overlay. It reports when it
// is taken hold of and, on release, where its top-left corner lies.
#pragma once

#include <QGraphicsPixmapItem>
#include <QObject>
#include <QPixmap>
#include <QPointF>

class MovablePixmapItem : public QObject, public QGraphicsPixmapItem {
    Q_OBJECT

  public:
    explicit MovablePixmapItem(const QPixmap& pixmap);

  Q_SIGNALS:
    // The top-left corner in scene pixels, on every release.
    void positionChanged(QPointF position);
    // false on every press, true on every release (after positionChanged).
    void cameraChanged(bool released);

  protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
};
