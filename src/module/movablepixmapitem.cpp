/*
 * The base class does the dragging, and signals are added around it. On release the position goes
 * out before the released state, so a listener already has the new place when the hold ends.
 */
#include "movablepixmapitem.h"

#include <QGraphicsSceneMouseEvent>

MovablePixmapItem::MovablePixmapItem(const QPixmap& pixmap)
    : QObject(nullptr), QGraphicsPixmapItem(pixmap) {
    setFlag(QGraphicsItem::ItemIsMovable, true);
}

void MovablePixmapItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsPixmapItem::mousePressEvent(event);
    // Any button makes the item the mouse grabber, so its release comes here.
    event->accept();
    Q_EMIT cameraChanged(false);
}

void MovablePixmapItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsPixmapItem::mouseMoveEvent(event);
}

void MovablePixmapItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsPixmapItem::mouseReleaseEvent(event);
    // pos() is relative to a parent item and equals the scene position only while the item has
    // none.
    Q_EMIT positionChanged(pos());
    Q_EMIT cameraChanged(true);
}
