// The draggable preview item under real mouse events on a real view.
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/movablepixmapitem.h"

namespace {

// A 40x30 picture placed at scene position (50, 60) covers x 50 to 90 and y 60 to 90, so the press
// points used by the tests lie on it. Both signals are written to one log as text, which lets a
// test compare their order as well as their values. The scene is declared before the view and so
// outlives it.
struct ItemView {
    QGraphicsScene scene{0, 0, 300, 200};
    QGraphicsView view{&scene};
    MovablePixmapItem* item = nullptr;
    std::vector<std::string> log;

    ItemView() {
        QPixmap picture(40, 30);
        picture.fill(Qt::red);
        item = new MovablePixmapItem(picture);
        item->setPos(50, 60);
        scene.addItem(item);
        QObject::connect(item, &MovablePixmapItem::positionChanged, [this](QPointF p) {
            log.push_back("position " + std::to_string(int(p.x())) + " " + std::to_string(int(p.y())));
        });
        QObject::connect(item, &MovablePixmapItem::cameraChanged,
                         [this](bool b) { log.push_back(b ? "camera true" : "camera false"); });
        // The view is larger than the 300x200 scene, so the whole scene fits without scrolling.
        view.setFixedSize(320, 220);
        view.setTransformationAnchor(QGraphicsView::NoAnchor);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
    }
    QPoint at(double x, double y) const { return view.mapFromScene(QPointF(x, y)); }
    void send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // sendEvent delivers before it returns, so a test can check the log on the next line. As
        // in Qt's own events, buttons is the state after the event: a release passes NoButton, a
        // move passes the held button.
        QMouseEvent e(type, p, view.viewport()->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &e);
    }
};

TEST(MovablePixmapItem, OnlyMovableAndNotSelectable) {
    QPixmap picture(4, 4);
    MovablePixmapItem item(picture);
    EXPECT_EQ(item.flags(), QGraphicsItem::ItemIsMovable);
    EXPECT_EQ(item.pos(), QPointF(0, 0));
}

TEST(MovablePixmapItem, DragPastTheEdgeReportsNegativeCoordinates) {
    ItemView v;
    v.send(QEvent::MouseButtonPress, v.at(60, 70), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(v.log, (std::vector<std::string>{"camera false"}));
    v.send(QEvent::MouseMove, v.at(20, 40), Qt::NoButton, Qt::LeftButton);
    v.send(QEvent::MouseMove, v.at(-10, 20), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(v.log.size(), 1u) << "nothing is emitted during the drag";
    v.send(QEvent::MouseButtonRelease, v.at(-10, 20), Qt::LeftButton, Qt::NoButton);
    // The press was at (60, 70), which is (10, 10) inside the item. The release at (-10, 20) keeps
    // that offset, giving (-20, 10).
    EXPECT_EQ(v.item->pos(), QPointF(-20, 10));
    EXPECT_EQ(v.log, (std::vector<std::string>{"camera false", "position -20 10", "camera true"}));
}

TEST(MovablePixmapItem, RightButtonClickReportsWithoutMoving) {
    ItemView v;
    v.send(QEvent::MouseButtonPress, v.at(60, 70), Qt::RightButton, Qt::RightButton);
    v.send(QEvent::MouseMove, v.at(100, 100), Qt::NoButton, Qt::RightButton);
    v.send(QEvent::MouseButtonRelease, v.at(100, 100), Qt::RightButton, Qt::NoButton);
    // Qt moves an item with the left button only, yet the press and release still emit, with the
    // old position.
    EXPECT_EQ(v.item->pos(), QPointF(50, 60));
    EXPECT_EQ(v.log, (std::vector<std::string>{"camera false", "position 50 60", "camera true"}));
    EXPECT_TRUE(v.scene.selectedItems().isEmpty());
}

TEST(MovablePixmapItem, QTestClickWithoutMove) {
    ItemView v;
    QTest::mouseClick(v.view.viewport(), Qt::LeftButton, {}, v.at(55, 65));
    EXPECT_EQ(v.log, (std::vector<std::string>{"camera false", "position 50 60", "camera true"}));
}

}  // namespace
