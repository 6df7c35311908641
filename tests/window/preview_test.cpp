// Preview scenes: the scene-size rule, the preview ratio, the two redraw
// modes with their items, dragging the texts, and the background picture.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

#include "frames.h"
#include "module/autodrawimage.h"
#include "module/drawimage.h"
#include "module/movablepixmapitem.h"
#include "support.h"

namespace {

// One row of the size rule: the view's size in pixels, the output resolution to fit into it, and
// the scene size expected as real numbers, not rounded to whole pixels.
struct SceneCase {
    const char* name;
    int view_w, view_h;
    int res_w, res_h;
    double width, height;
};

// The output's ratio is fitted into the whole view first, and 2 is then taken off both sides. For
// a 380 x 200 view and 1280 x 720, the height leads: 200 * 1280 / 720 = 355.56, so the scene is
// 353.56 x 198. For 500 x 300 the width leads: 500 * 720 / 1280 = 281.25, giving 498 x 279.25.
// Taking the 2 off before the fit would give other numbers.
TEST(PreviewScenes, SceneSizeRuleAsReals) {
    const SceneCase cases[] = {
        {"height-led", 380, 200, 1280, 720, 353.55555555555554, 198.0},
        {"width-led", 500, 300, 1280, 720, 498.0, 279.25},
        {"exact", 1280, 720, 1280, 720, 1278.0, 718.0},
        {"larger both ways, still height-led", 2000, 800, 1280, 720, 1420.2222222222222, 798.0},
        {"portrait output", 760, 420, 1080, 1920, 234.25, 418.0},
    };
    test::WindowEnvironment env;
    auto w = env.make(false);  // not shown: no layout pass moves the views
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.name);
        w->resolution = {c.res_w, c.res_h};
        w->graphics_view_1->resize(c.view_w, c.view_h);
        w->graphics_view_2->resize(c.view_w, c.view_h);
        // Both views were given the same size, so the output scene has to match the preview
        // exactly, while the reals of the table are compared with a small tolerance.
        const MyWidget::SceneSize preview = w->scene_preview_resize();
        EXPECT_NEAR(preview.first, c.width, 1e-9);
        EXPECT_NEAR(preview.second, c.height, 1e-9);
        EXPECT_EQ(w->scene_output_resize(), preview);
    }
    // The capture scene fits the capture resolution.
    w->resolution_dev = {640, 480};
    w->graphics_view_dev->resize(1000, 500);
    // The same rule with the capture's 4:3 ratio: 500 * 640 / 480 = 666.67, less 2 on each side,
    // gives 664.67 x 498.
    const MyWidget::SceneSize dev = w->scene_dev_resize();
    EXPECT_NEAR(dev.first, 664.6666666666666, 1e-9);
    EXPECT_EQ(dev.second, 498.0);
}

TEST(PreviewScenes, StartUpSizesThePreviewAndItsRatio) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    w->graphics_view_1->resize(380, 200);
    // The view gets its size before this call because the scene size and the ratio are worked out
    // from the view's size here.
    w->init_ui();
    ASSERT_TRUE(w->scene_preview_size);
    EXPECT_NEAR(w->scene_preview_size->first, 353.55555555555554, 1e-9);
    EXPECT_EQ(w->scene_preview_size->second, 198.0);
    // The ratio is scene size over output resolution, one value per axis: 353.56 / 1280 = 0.27622
    // and 198 / 720 = 0.275. The two differ slightly because the 2 pixels come off after the fit,
    // so neither can stand in for the other.
    EXPECT_NEAR(w->percentage.first, 0.2762152777777778, 1e-12);
    EXPECT_DOUBLE_EQ(w->percentage.second, 0.275);
    EXPECT_EQ(w->scene_preview->sceneRect(), QRectF(0, 0, w->scene_preview_size->first, 198.0));
    EXPECT_EQ(w->graphics_view_1->scene(), w->scene_preview);
    EXPECT_EQ(w->graphics_view_2->scene(), w->scene_output);
    EXPECT_EQ(w->graphics_view_dev->scene(), w->scene_dev);
    // Nothing is drawn into the preview at start-up.
    EXPECT_TRUE(w->scene_preview->items().isEmpty());
}

// Items bottom to top, in the order they were added for equal z.
QList<QGraphicsItem*> stacked(QGraphicsScene* scene) { return scene->items(Qt::AscendingOrder); }

// The count includes the background: background and countdown make 2, and a reminder adds a third
// item.
struct ItemsCase {
    const char* name;
    bool automatic;
    bool reminder;
    int count;
};

// Each case gets a fresh window, since a fit overwrites the stored sizes and places and would
// spoil the defaults the manual cases expect. The background lies at z 800 and the texts at z
// 1000. With equal z the order of adding decides, so index 1 is the countdown and index 2 the
// reminder.
TEST(PreviewScenes, ManualAndAutomaticItemSets) {
    const ItemsCase cases[] = {
        {"manual", false, false, 2},
        {"manual with reminder", false, true, 3},
        {"automatic", true, false, 2},
        {"automatic with reminder", true, true, 3},
    };
    for (const ItemsCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::WindowEnvironment env;
        auto w = env.make();
        if (c.reminder) w->lineEdit_Countdown_text->setText(QStringLiteral("请准备好问题"));
        // Size and place are noted before the redraw, so that the automatic case without a
        // reminder can show that the fit left the reminder's values alone.
        const int reminder_size = w->explanation_font_size;
        const auto reminder_pos = w->explanation_item_pos;
        // Ticking the box switches the mode and redraws by itself; the manual case has to ask for
        // the redraw.
        if (c.automatic) QTest::mouseClick(w->checkBox_auto, Qt::LeftButton);
        else w->show_images();
        const QList<QGraphicsItem*> items = stacked(w->scene_preview);
        ASSERT_EQ(items.size(), c.count);
        EXPECT_EQ(items[0]->zValue(), 800);
        EXPECT_EQ(items[0]->pos(), QPointF(0, 0));
        EXPECT_EQ(dynamic_cast<MovablePixmapItem*>(items[0]), nullptr);
        for (int i = 1; i < c.count; ++i) {
            EXPECT_EQ(items[i]->zValue(), 1000);
            auto* movable = dynamic_cast<MovablePixmapItem*>(items[i]);
            // Texts can be dragged in manual mode only. In automatic mode they are plain items
            // without the movable flag, so a drag cannot move a text away from its fitted place.
            EXPECT_EQ(movable != nullptr, !c.automatic);
            EXPECT_EQ(bool(items[i]->flags() & QGraphicsItem::ItemIsMovable), !c.automatic);
        }
        const QPointF countdown(w->time_text_item_pos.first, w->time_text_item_pos.second);
        EXPECT_EQ(items[1]->pos(), countdown);
        if (c.reminder) {
            EXPECT_EQ(items[2]->pos(),
                      QPointF(w->explanation_item_pos.first, w->explanation_item_pos.second));
        }
        if (!c.automatic) {
            // These are the start values of a new window; a manual redraw uses them as they are
            // and does not change them.
            EXPECT_EQ(countdown, QPointF(30.0, 120.0));
            EXPECT_EQ(w->time_text_font_size, 80);
        } else {
            // The fit stores its sizes and places.
            EXPECT_GT(w->time_text_font_size, 80);
            // The place is kept twice, as a point in the scene and as a fraction of the scene's
            // size. The fit has to update both together.
            EXPECT_DOUBLE_EQ(w->time_text_pos_percentage.first,
                             w->time_text_item_pos.first / w->scene_preview_size->first);
            EXPECT_DOUBLE_EQ(w->time_text_pos_percentage.second,
                             w->time_text_item_pos.second / w->scene_preview_size->second);
            if (c.reminder) {
                EXPECT_NE(w->explanation_font_size, reminder_size);
                // Countdown in the top two thirds, reminder below.
                EXPECT_LT(items[1]->pos().y(), items[2]->pos().y());
            } else {
                EXPECT_EQ(w->explanation_font_size, reminder_size);
                EXPECT_EQ(w->explanation_item_pos, reminder_pos);
            }
        }
    }
}

// The first click turns fitting on and the second turns it off. The fitted size and place are not
// put back to the earlier manual values; they become the starting point for dragging, so the
// countdown is a movable item again at the fitted place.
TEST(PreviewScenes, SwitchingBackToManualKeepsTheLastFit) {
    test::WindowEnvironment env;
    auto w = env.make();
    QTest::mouseClick(w->checkBox_auto, Qt::LeftButton);
    const int fitted = w->time_text_font_size;
    const auto place = w->time_text_item_pos;
    QTest::mouseClick(w->checkBox_auto, Qt::LeftButton);
    EXPECT_EQ(w->open_auto_scaling, QStringLiteral("off"));
    EXPECT_EQ(w->time_text_font_size, fitted);
    const QList<QGraphicsItem*> items = stacked(w->scene_preview);
    ASSERT_EQ(items.size(), 2);
    EXPECT_NE(dynamic_cast<MovablePixmapItem*>(items[1]), nullptr);
    EXPECT_EQ(items[1]->pos(), QPointF(place.first, place.second));

    // An unknown mode (a hand-edited settings file) leaves the scene empty.
    w->open_auto_scaling = QStringLiteral("yes");
    w->show_images();
    EXPECT_TRUE(w->scene_preview->items().isEmpty());
}

TEST(PreviewScenes, RedrawRemovesTheCaptureInset) {
    test::WindowEnvironment env;
    auto w = env.make();
    auto* inset = new QGraphicsPixmapItem(QPixmap(10, 10));
    // A z of 900 puts the inset between the background at 800 and the texts at 1000.
    inset->setZValue(900);
    w->scene_preview->addItem(inset);
    w->show_images();
    // The check goes by z value and leaves the pointer alone, because the scene owns the item and
    // the redraw may have deleted it.
    for (QGraphicsItem* item : w->scene_preview->items()) EXPECT_NE(item->zValue(), 900);
}

// Events go to the viewport, where a graphics view receives its mouse input. A move carries no
// button of its own, only the buttons held down, and a release passes none as held because the
// button is already up. sendEvent delivers at once, so callers can check the result on the next
// line.
void send_mouse(QGraphicsView* view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, view->viewport()->mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &e);
}

TEST(PreviewScenes, DraggingATextStoresItsPointAndFraction) {
    test::WindowEnvironment env;
    auto w = env.make();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // A scene of 640 x 360 replaces the one fitted to the view, so that the fractions come out
    // exact. It has to be set before the redraw that places the items.
    w->scene_preview_size = MyWidget::SceneSize{640.0, 360.0};
    w->scene_preview->setSceneRect(0, 0, 640, 360);
    w->show_images();
    const QList<QGraphicsItem*> before = stacked(w->scene_preview);
    ASSERT_EQ(before.size(), 2);
    QGraphicsItem* countdown = before[1];
    ASSERT_EQ(countdown->pos(), QPointF(30, 120));

    // Grab it on ink: a picture item is hit on its opaque pixels only.
    const QImage ink = static_cast<QGraphicsPixmapItem*>(countdown)->pixmap().toImage();
    // A negative x means that no opaque pixel has been found yet. The inner break leaves one row
    // only; the outer loop stops through its test of x.
    QPoint on_ink(-1, -1);
    for (int y = 0; y < ink.height() && on_ink.x() < 0; ++y)
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(ink.pixel(x, y)) == 255) {
                on_ink = QPoint(x, y);
                break;
            }
    ASSERT_GE(on_ink.x(), 0);
    QGraphicsView* view = w->graphics_view_1;
    // Half a pixel is added to aim at the middle of the pixel, so that rounding to view
    // coordinates does not land on a transparent neighbour.
    const QPoint grab = view->mapFromScene(countdown->pos() + QPointF(on_ink) + QPointF(0.5, 0.5));
    // The text starts at (30, 120), so a move by (290, -30) ends at (320, 90). Over 640 x 360 that
    // is the fraction (0.5, 0.25).
    const QPoint drop = grab + QPoint(290, -30);
    send_mouse(view, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    // A stop half way makes the drag a series of moves, as from a real mouse, before the one that
    // reaches the final point.
    send_mouse(view, QEvent::MouseMove, (grab + drop) / 2, Qt::LeftButton);
    send_mouse(view, QEvent::MouseMove, drop, Qt::LeftButton);
    send_mouse(view, QEvent::MouseButtonRelease, drop, Qt::NoButton);

    EXPECT_EQ(w->time_text_item_pos, (MyWidget::Point{320.0, 90.0}));
    EXPECT_EQ(w->time_text_pos_percentage, (MyWidget::Fraction{0.5, 0.25}));
    // Nothing is redrawn: the same item stays where it was released.
    EXPECT_EQ(stacked(w->scene_preview), before);
    EXPECT_EQ(countdown->pos(), QPointF(320, 90));

    // Past the left edge: a negative fraction, not clamped.
    w->time_text_handle_position({-64.0, 90.0});
    // -64 / 640 = -0.1. The reminder's 960 / 640 = 1.5 below does the same past the right edge:
    // texts may lie partly or wholly outside the scene.
    EXPECT_EQ(w->time_text_pos_percentage, (MyWidget::Fraction{-0.1, 0.25}));
    w->explanation_handle_position({640.0 * 1.5, 36.0});
    EXPECT_EQ(w->explanation_pos_percentage, (MyWidget::Fraction{1.5, 0.1}));
}

// ---------------------------------------------------------------------------
// Overlays with more pixels than the preview scene.

QSizeF scene_size(const MyWidget& w) {
    // The size is optional and is read without a check, so the window must have worked out its
    // preview size before this is called.
    return QSizeF(w.scene_preview_size->first, w.scene_preview_size->second);
}

// Both sides of a comparison are brought to one pixel format, since images in different formats
// may compare unequal even when they show the same picture.
QImage shown(const QGraphicsPixmapItem* item) {
    return item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The whole scaled picture at the place of an item's cut, as a pixmap shows it.
QImage whole_there(const QPixmap& whole, const QGraphicsPixmapItem* item) {
    // An item's offset is also the cut's top-left corner inside the whole picture, so offset and
    // pixmap size together name the rectangle to compare with.
    return whole.toImage()
        .copy(QRect(item->offset().toPoint(), item->pixmap().size()))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The drawing is built from the window's current settings. Call it after a test has set size and
// outline and before it puts them back, or the picture will not match what the window drew.
DrawImage countdown_drawing(const MyWidget& w) {
    return DrawImage(w.time_text_font_size, w.percentage, w.font_file, w.time_text,
                     w.start_color_array, w.stroke_fill_color, w.stroke_width);
}
DrawImage reminder_drawing(const MyWidget& w) {
    // The reminder text is optional and is read without a check, so a test must have entered one
    // first. It is drawn with a font of its own, not the countdown's.
    return DrawImage(w.explanation_font_size, w.percentage, w.font_path_cn, *w.explanation,
                     w.start_color_array, w.stroke_fill_color, w.stroke_width);
}

// A text with more pixels than the scene gets only the part the scene
// shows, at its place in the whole picture, which starts at the item's
// position: positions and fractions stay as with a whole picture.
TEST(OversizedPreview, TextLargerThanTheSceneHoldsTheWholePictureWhereItShows) {
    // The flag picks the text to enlarge; the other one stays at normal size as a control. The
    // point is the item's place in the scene and may be negative or fractional.
    struct Case {
        const char* name;
        bool reminder;
        int size, stroke;
        MyWidget::Point at;
    };
    const Case cases[] = {
        {"countdown with outline", false, 700, 4, {30.0, 120.0}},
        {"countdown over the top-left corner", false, 700, 0, {-250.5, -40.0}},
        {"reminder over the right edge", true, 400, 2, {160.25, 20.0}},
    };
    test::WindowEnvironment env;
    auto w = env.make();
    w->lineEdit_Countdown_text->setText(QString::fromUtf8("请准备好问题"));
    const QSizeF scene = scene_size(*w);
    // One window serves all cases. Each round ends by setting the enlarged text back to 50, so
    // that it can be the normal-sized one in the next round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->stroke_width = c.stroke;
        (c.reminder ? w->explanation_font_size : w->time_text_font_size) = c.size;
        (c.reminder ? w->explanation_handle_position(c.at) : w->time_text_handle_position(c.at));
        // Noted after the text is placed and before the redraw, so that a redraw which stored the
        // cut's corner in place of the text's own position would show.
        const auto countdown_fraction = w->time_text_pos_percentage;
        const auto reminder_fraction = w->explanation_pos_percentage;
        w->show_images();

        const QList<QGraphicsItem*> items = stacked(w->scene_preview);
        ASSERT_EQ(items.size(), 3);
        auto* item = dynamic_cast<MovablePixmapItem*>(items[c.reminder ? 2 : 1]);
        ASSERT_NE(item, nullptr);
        const QPixmap whole =
            (c.reminder ? reminder_drawing(*w) : countdown_drawing(*w)).draw_image();
        // This guards the test itself: if the whole picture were small enough for the scene,
        // nothing would be cut and the checks below would prove nothing.
        ASSERT_FALSE(vcam::preview_whole(whole.size(), scene)) << "the case needs a cut";
        EXPECT_EQ(item->pos(), QPointF(c.at.first, c.at.second));
        // The window is the part of the whole picture that lies on the scene, in the picture's own
        // pixels. At (-250.5, -40) the scene's corner falls about 250 pixels in and 40 down, so
        // the item keeps its position and carries that corner as its offset.
        const QRect window = vcam::scene_window(whole.size(), item->pos(), scene);
        EXPECT_EQ(item->offset(), QPointF(window.topLeft()));
        EXPECT_EQ(item->pixmap().size(), window.size());
        EXPECT_EQ(shown(item), whole_there(whole, item));
        EXPECT_EQ(w->time_text_pos_percentage, countdown_fraction);
        EXPECT_EQ(w->explanation_pos_percentage, reminder_fraction);
        // The other text, of normal size, is whole as ever.
        auto* other = dynamic_cast<MovablePixmapItem*>(items[c.reminder ? 1 : 2]);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->offset(), QPointF(0, 0));
        EXPECT_EQ(shown(other), (c.reminder ? countdown_drawing(*w) : reminder_drawing(*w))
                                    .draw_image()
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        (c.reminder ? w->explanation_font_size : w->time_text_font_size) = 50;
    }
}

// The first opaque pixel of an item, in scene coordinates.
std::optional<QPointF> ink_of(const QGraphicsPixmapItem* item) {
    // The search goes row by row and returns nothing if no pixel is fully opaque. The offset is
    // added before mapping because a cut pixmap does not start at the item's origin.
    const QImage ink = item->pixmap().toImage();
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x)
            if (qAlpha(ink.pixel(x, y)) == 255)
                return item->mapToScene(item->offset() + QPointF(x, y) + QPointF(0.5, 0.5));
    return std::nullopt;
}

// Both ends are rounded to whole view pixels, so the item may land up to about one pixel from the
// exact distance. Tests that use this compare positions with a tolerance of 1.
void drag(QGraphicsView* view, QPointF from, QPointF by) {
    const QPoint grab = view->mapFromScene(from);
    const QPoint drop = view->mapFromScene(from + by);
    send_mouse(view, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    send_mouse(view, QEvent::MouseMove, (grab + drop) / 2, Qt::LeftButton);
    send_mouse(view, QEvent::MouseMove, drop, Qt::LeftButton);
    send_mouse(view, QEvent::MouseButtonRelease, drop, Qt::NoButton);
}

// Released elsewhere, a cut text shows the part of the whole picture that
// now lies on the scene (the same item, made again in place); a whole one
// keeps its picture.
TEST(OversizedPreview, ACutTextReleasedElsewhereShowsWhatNowLiesOnTheScene) {
    test::WindowEnvironment env;
    auto w = env.make();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->scene_preview_size = MyWidget::SceneSize{640.0, 360.0};
    w->scene_preview->setSceneRect(0, 0, 640, 360);
    // At 1200 the countdown has more pixels than the 640 x 360 scene and is cut, while the short
    // reminder stays whole. One redraw thus gives both kinds of item to drag.
    w->time_text_font_size = 1200;
    w->lineEdit_Countdown_text->setText(QStringLiteral("Hi"));
    w->show_images();
    const QList<QGraphicsItem*> items = stacked(w->scene_preview);
    ASSERT_EQ(items.size(), 3);
    auto* countdown = static_cast<MovablePixmapItem*>(items[1]);
    auto* reminder = static_cast<MovablePixmapItem*>(items[2]);
    // The drawing does not depend on the position, so this one picture serves to check the cut
    // after the release as well.
    const QPixmap whole = countdown_drawing(*w).draw_image();
    ASSERT_FALSE(vcam::preview_whole(whole.size(), QSizeF(640, 360)));
    ASSERT_EQ(countdown->offset(), QPointF(0, 0));  // at (30, 120): its top-left shows

    const std::optional<QPointF> grab = ink_of(countdown);
    ASSERT_TRUE(grab);
    drag(w->graphics_view_1, *grab, QPointF(-400, -100));
    EXPECT_EQ(stacked(w->scene_preview), items) << "made again in place, not replaced";
    const QPointF at = countdown->pos();
    // From (30, 120) the drag by (-400, -100) leads to about (-370, 20). The position stays that
    // of the whole picture's corner, outside the scene.
    EXPECT_NEAR(at.x(), 30 - 400, 1.0);
    EXPECT_NEAR(at.y(), 120 - 100, 1.0);
    // The stored values are compared exactly, with the position actually reached, since both come
    // from the same release.
    EXPECT_EQ(w->time_text_item_pos, (MyWidget::Point{at.x(), at.y()}));
    EXPECT_EQ(w->time_text_pos_percentage, (MyWidget::Fraction{at.x() / 640, at.y() / 360}));
    const QRect window = vcam::scene_window(whole.size(), at, QSizeF(640, 360));
    // With the picture's corner at x = -370, the first column on the scene is column 370 of the
    // picture. The old cut began at column 0, so keeping it would show the wrong part.
    EXPECT_NEAR(window.x(), 370, 1);
    EXPECT_EQ(countdown->offset(), QPointF(window.topLeft()));
    EXPECT_EQ(countdown->pixmap().size(), window.size());
    EXPECT_EQ(shown(countdown), whole_there(whole, countdown));

    // The cache key identifies a pixmap's content. If it is unchanged after the drag, the whole
    // picture was neither drawn nor copied anew.
    const qint64 key = reminder->pixmap().cacheKey();
    const std::optional<QPointF> ink = ink_of(reminder);
    ASSERT_TRUE(ink);
    drag(w->graphics_view_1, *ink, QPointF(15, 10));
    EXPECT_NEAR(reminder->pos().x(), 75, 1.0);
    EXPECT_NEAR(reminder->pos().y(), 170, 1.0);
    EXPECT_EQ(reminder->pixmap().cacheKey(), key);
    EXPECT_EQ(reminder->offset(), QPointF(0, 0));
}

// With fitting on, a fitted image with more pixels than the scene comes
// as its visible part and is drawn at its offset from the reported point.
TEST(OversizedPreview, AFittedTextLargerThanTheSceneIsDrawnAtItsOffset) {
    // The 19 characters repeated twelve times make a line of 228, far wider than the preview when
    // fitted.
    test::WindowEnvironment env;
    auto w = env.make();
    const QString reminder =
        QString::fromUtf8("请在会议开始前准备好您的问题和材料谢谢").repeated(12);
    w->lineEdit_Countdown_text->setText(reminder);
    QTest::mouseClick(w->checkBox_auto, Qt::LeftButton);
    const QList<QGraphicsItem*> items = stacked(w->scene_preview);
    ASSERT_EQ(items.size(), 3);
    auto* item = dynamic_cast<QGraphicsPixmapItem*>(items[2]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->pos(), QPointF(w->explanation_item_pos.first, w->explanation_item_pos.second));
    EXPECT_DOUBLE_EQ(w->explanation_pos_percentage.first,
                     item->pos().x() / w->scene_preview_size->first);
    // The fitter gets the same inputs as the window, so that drawing the text at the size the fit
    // stored gives the whole picture from which the item's part was taken.
    const AutoDrawImage fitter(w->time_text, w->explanation, w->resolution, w->percentage,
                               w->font_file, w->font_path_cn, w->start_color_array,
                               w->stroke_fill_color, w->stroke_width);
    const QImage whole = fitter.draw_text(reminder, w->explanation_font_size, w->font_path_cn);
    // Resolution times ratio gives the scene size back, for example 1280 * 0.27622 = 353.56.
    const QSizeF preview(w->resolution.first * w->percentage.first,
                         w->resolution.second * w->percentage.second);
    ASSERT_FALSE(vcam::preview_whole(whole.size(), preview)) << "the case needs a cut";
    const QRect window = vcam::scene_window(whole.size(), item->pos(), preview);
    // The cut has to start inside the picture. With a window at x = 0 the offset could be zero,
    // and an item drawn without it would pass unnoticed.
    EXPECT_GT(window.x(), 0);
    EXPECT_EQ(item->offset(), QPointF(window.topLeft()));
    // The expected picture goes through a pixmap too, so that both sides have had the same
    // conversion before they are compared.
    EXPECT_EQ(shown(item), QPixmap::fromImage(whole).toImage().copy(window).convertToFormat(
                               QImage::Format_ARGB32_Premultiplied));
    // The countdown fits the scene and is whole.
    EXPECT_EQ(static_cast<QGraphicsPixmapItem*>(items[1])->offset(), QPointF(0, 0));
}

struct Picked {
    test::WindowEnvironment env;
    test::Dialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<MyWidget> w;
    Picked() {
        dialogs.install(env.seams);
        w = env.make();
    }
    // Sets the answer the dialog will give and then clicks the button, so the whole path from
    // click to loaded picture runs. A null path plays the cancelled dialog.
    void pick(const QString& path) {
        *dialogs.image_path = path;
        QTest::mouseClick(w->pushButton_path, Qt::LeftButton);
    }
};

TEST(BackgroundPicture, TransparentPngKeepsItsAlpha) {
    Picked p;
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255, 255));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) image.setPixelColor(x, y, QColor(255, 0, 0, 0));
    const QString path = p.dir.filePath(QStringLiteral("half.png"));
    ASSERT_TRUE(image.save(path));
    p.pick(path);

    const raster::Image& bg = p.w->pillow_image;
    ASSERT_FALSE(bg.empty());
    EXPECT_EQ(bg.mode(), raster::Mode::RGBA);
    EXPECT_EQ(bg.width(), 1280);
    EXPECT_EQ(bg.height(), 720);
    // The matrix is indexed by row, then column. Column 100 of 1280 lies in the transparent left
    // half and column 1100 in the blue right half. Blue as {0, 0, 255, 255} also fixes the channel
    // order as red, green, blue, alpha.
    EXPECT_EQ(bg.pixels().at<cv::Vec4b>(360, 100)[3], 0);
    EXPECT_EQ(bg.pixels().at<cv::Vec4b>(360, 1100), (cv::Vec4b{0, 0, 255, 255}));
    EXPECT_EQ(p.w->image_path, std::optional<QString>(path));
    EXPECT_EQ(p.w->status_history.back().key, QStringLiteral("image_path"));
    EXPECT_EQ(p.w->status_history.back().arguments.value(QStringLiteral("path")), native_path(path));
    // The preview's background is stretched to the scene in whole pixels.
    EXPECT_EQ(p.w->scaled_pixmap.width(), int(p.w->scene_preview_size->first));
    EXPECT_EQ(p.w->scaled_pixmap.height(), int(p.w->scene_preview_size->second));
    const QList<QGraphicsItem*> items = stacked(p.w->scene_preview);
    ASSERT_FALSE(items.isEmpty());
    auto* background = dynamic_cast<QGraphicsPixmapItem*>(items[0]);
    ASSERT_NE(background, nullptr);
    // Equal keys show that the item shares the window's scaled pixmap and was not given another
    // one.
    EXPECT_EQ(background->pixmap().cacheKey(), p.w->scaled_pixmap.cacheKey());
}

TEST(BackgroundPicture, JpegBecomesOpaque) {
    Picked p;
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor(20, 180, 40));
    const QString path = p.dir.filePath(QStringLiteral("green.jpg"));
    ASSERT_TRUE(image.save(path));
    p.pick(path);
    const raster::Image& bg = p.w->pillow_image;
    ASSERT_EQ(bg.mode(), raster::Mode::RGBA);
    std::vector<cv::Mat> channels;
    cv::split(bg.pixels(), channels);
    double low = 0;
    // A JPEG has no alpha, so the channel has to be filled in. A minimum of 255 over the channel
    // proves it for every pixel at once.
    cv::minMaxLoc(channels[3], &low);
    EXPECT_EQ(low, 255.0);

    // A new output size makes it again from the picture as read.
    p.w->onclick_resolution_change_clicked();
    p.w->select_virtual_camera_resolution({1920, 1080});
    EXPECT_EQ(p.w->pillow_image.width(), 1920);
    EXPECT_EQ(p.w->pillow_image.height(), 1080);
}

TEST(BackgroundPicture, PixmapToPillowGivesRgbaOfItsOwn) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 255));
    image.setPixelColor(2, 1, QColor(0, 0, 0, 0));
    const raster::Image out = MyWidget::pixmap_to_pillow(QPixmap::fromImage(image));
    ASSERT_EQ(out.mode(), raster::Mode::RGBA);
    EXPECT_EQ(out.width(), 3);
    EXPECT_EQ(out.height(), 2);
    EXPECT_EQ(out.pixels().at<cv::Vec4b>(0, 0), (cv::Vec4b{10, 20, 30, 255}));
    // Pixel x = 2, y = 1 is row 1, column 2. Its alpha alone is checked, since the colour of a
    // fully transparent pixel need not survive the pixmap.
    EXPECT_EQ(out.pixels().at<cv::Vec4b>(1, 2)[3], 0);
}

TEST(BackgroundPicture, RealFileDialogReturnsTheChosenFile) {
    test::WindowEnvironment env;  // the real dialog
    QTemporaryDir dir;
    const QString path = test::write_picture(dir, QStringLiteral("real.png"), QColor(1, 2, 3));
    auto w = env.make();
    QString caption;
    QStringList filters;
    // The click below does not return until the dialog closes, so the answer has to come from a
    // timer that fires in the dialog's own event loop. If the dialog is not up yet, the function
    // schedules itself again after 20 ms. It captures itself by reference and so must outlive
    // those timers.
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, answer);
            return;
        }
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->selectFile(path);
        // QFileDialog declares accept as protected, while it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, through the base
    };
    // Scheduled before the click, because nothing after the click runs while the dialog is open.
    QTimer::singleShot(0, answer);
    QTest::mouseClick(w->pushButton_path, Qt::LeftButton);
    EXPECT_EQ(caption, QStringLiteral("Open Image File"));
    EXPECT_EQ(filters, QStringList{QStringLiteral("*.jpg *.gif *.png")});
    EXPECT_EQ(w->image_path, std::optional<QString>(path));
    EXPECT_FALSE(w->pillow_image.empty());
}

TEST(BackgroundPicture, AFileThatIsNoPictureChangesNothing) {
    Picked p;
    const QString junk = p.dir.filePath(QStringLiteral("notes.png"));
    {
        // The inner scope closes the file, which writes out its content before the window tries to
        // read it.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    // Without a picture: the refused start's red stays.
    QTest::mouseClick(p.w->pushButton_start, Qt::LeftButton);
    // Starting without a picture is refused and marks the button red. The failed pick must not
    // clear that mark, since there is still no picture; the good one below turns it black.
    ASSERT_EQ(p.w->pushButton_path->styleSheet(), QStringLiteral("color: red"));
    p.pick(junk);
    EXPECT_EQ(p.w->status_history.back().key, QStringLiteral("image_open_failed"));
    EXPECT_EQ(p.w->status_history.back().arguments.value(QStringLiteral("path")), native_path(junk));
    EXPECT_FALSE(p.w->image_path.has_value());
    EXPECT_TRUE(p.w->pixmap.isNull());
    EXPECT_TRUE(p.w->pillow_image.empty());
    EXPECT_EQ(p.w->pushButton_path->styleSheet(), QStringLiteral("color: red"));

    // With a picture: it stays in use with its path.
    const QString good = test::write_picture(p.dir, QStringLiteral("good.png"), QColor(9, 9, 9));
    p.pick(good);
    EXPECT_EQ(p.w->pushButton_path->styleSheet(), QStringLiteral("color: black"));
    // The key and the data pointer stand for the two forms of the picture in use, the pixmap and
    // the output image. Unchanged values show that neither was rebuilt after the failed pick,
    // which comparing pixels would not reveal.
    const qint64 shown = p.w->pixmap.cacheKey();
    const uchar* used = p.w->pillow_image.pixels().data;
    p.pick(junk);
    EXPECT_EQ(p.w->image_path, std::optional<QString>(good));
    EXPECT_EQ(p.w->pixmap.cacheKey(), shown);
    EXPECT_EQ(p.w->pillow_image.pixels().data, used);
}

TEST(BackgroundPicture, ACancelledDialogChangesNothing) {
    Picked p;
    const QString good = test::write_picture(p.dir, QStringLiteral("good.png"), QColor(9, 9, 9));
    p.pick(good);
    const qint64 shown = p.w->pixmap.cacheKey();
    // The log's length is noted because a cancelled dialog must not add a status line either.
    const qsizetype logged = p.w->status_history.size();
    const QList<QGraphicsItem*> items = stacked(p.w->scene_preview);
    p.pick(QString());
    EXPECT_EQ(p.w->image_path, std::optional<QString>(good));
    EXPECT_EQ(p.w->pixmap.cacheKey(), shown);
    EXPECT_EQ(p.w->status_history.size(), logged);
    EXPECT_EQ(stacked(p.w->scene_preview), items);
}

TEST(BackgroundPicture, WithoutAPictureAResolutionChoiceLeavesThePreview) {
    Picked p;
    // Stores a known point and its fraction first, so that a change of resolution that
    // recalculated the fraction would be seen.
    p.w->time_text_handle_position({30.0, 120.0});
    const auto fraction = p.w->time_text_pos_percentage;
    p.w->show_images();
    const QList<QGraphicsItem*> items = stacked(p.w->scene_preview);
    p.w->onclick_resolution_change_clicked();
    p.w->select_virtual_camera_resolution({960, 540});
    EXPECT_EQ(p.w->time_text_pos_percentage, fraction);
    // The same item pointers mean that the preview was not redrawn.
    EXPECT_EQ(stacked(p.w->scene_preview), items);
}

TEST(OutputView, HoldsOneFrameAtThePreviewSize) {
    test::WindowEnvironment env;
    auto w = env.make();
    ASSERT_TRUE(env.camera->wait_frames(0, 3));
    // Frames reach the scene through the event loop, so the test spins until the first is shown.
    // The further 100 ms let more frames arrive, and the count must stay at one: each new frame
    // replaces the last and does not pile up on it.
    ASSERT_TRUE(test::spin_until([&] { return w->scene_output->items().size() == 1; }));
    test::spin_for(100);
    const QList<QGraphicsItem*> items = w->scene_output->items();
    ASSERT_EQ(items.size(), 1);
    auto* frame = dynamic_cast<QGraphicsPixmapItem*>(items[0]);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pixmap().size(), QSize(int(w->scene_preview_size->first),
                                            int(w->scene_preview_size->second)));
    EXPECT_EQ(w->scene_output->sceneRect(),
              QRectF(0, 0, w->scene_preview_size->first, w->scene_preview_size->second));
}

// A picture of the preview size with every pixel different from its
// neighbours, so that a swapped channel or a shifted row shows.
QImage patterned(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y) {
        // Each row is fetched by scanLine because rows may be padded: a row of 353 pixels has 1059
        // bytes of colour but takes 1060.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // Values wrap at 256. With seed 0, the pixel at x = 1, y = 2 becomes (1, 6, 9).
            // Another seed shifts all three channels, which gives a picture that differs
            // everywhere.
            line[3 * x] = uchar(x + seed);
            line[3 * x + 1] = uchar(y * 3 + seed);
            line[3 * x + 2] = uchar(x * 7 + y + seed);
        }
    }
    return image;
}

// The output view shows each new preview as it came, and a status that
// brings the picture on view again (shared or equal) converts and repaints
// nothing; after the end of a cycle cleared the view the same picture is
// shown again.
TEST(OutputView, ShowsEachNewPictureAndLeavesAnUnchangedOne) {
    test::WindowEnvironment env;
    // Set before the window is made, so that no camera frame can replace the pictures under test
    // or add paints to the count.
    env.camera->open_failure = "no camera";  // only the statuses below arrive
    auto w = env.make();
    test::spin_for(100);
    const QSize size(int(w->scene_preview_size->first), int(w->scene_preview_size->second));
    const QImage a = patterned(size, 0);
    const QImage b = patterned(size, 100);
    // Gives null unless the scene holds exactly one item and that is a picture, so a leftover
    // second frame fails the checks as well.
    const auto shown = [&]() -> QGraphicsPixmapItem* {
        const QList<QGraphicsItem*> items = w->scene_output->items();
        return items.size() == 1 ? dynamic_cast<QGraphicsPixmapItem*>(items[0]) : nullptr;
    };
    const auto shows = [&](const QImage& picture) {
        QGraphicsPixmapItem* item = shown();
        return item && item->pixmap().toImage().convertToFormat(QImage::Format_RGB888) == picture;
    };

    w->status_change(true, false, a);
    ASSERT_TRUE(shows(a));
    QGraphicsPixmapItem* first = shown();
    const qint64 key = first->pixmap().cacheKey();
    // Paints still pending from the first picture have to be over before counting begins, or they
    // would be blamed on the unchanged ones.
    test::spin_for(100);  // painted
    int paints = 0;
    struct PaintCounter : QObject {
        int* n;
        explicit PaintCounter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            // Returning false lets each event go on to the view, so the counter watches the
            // painting without stopping it.
            if (e->type() == QEvent::Paint) ++*n;
            return false;
        }
    } counter(&paints);
    w->graphics_view_2->viewport()->installEventFilter(&counter);

    w->status_change(true, false, a);         // the same picture, shared
    // The copy has the same pixels in memory of its own, so telling that it is unchanged takes a
    // comparison of content, not just of shared data.
    w->status_change(false, true, a.copy());  // an equal one
    test::spin_for(100);
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(shown()->pixmap().cacheKey(), key);
    EXPECT_EQ(paints, 0);

    w->status_change(true, false, b);
    EXPECT_TRUE(shows(b));
    test::spin_for(100);
    // At least one, not exactly one, since the system may split or repeat paints. It also proves
    // that the counter works, so the zero above means something.
    EXPECT_GE(paints, 1);

    // An empty picture with both flags off clears the view.
    w->status_change(false, false, QImage());
    EXPECT_TRUE(w->scene_output->items().isEmpty());
    // This is the picture shown last before the clearing. If the window still took it for the one
    // on view, it would skip it and the scene would stay empty.
    w->status_change(true, false, b);
    EXPECT_TRUE(shows(b));
    EXPECT_EQ(w->scene_output->sceneRect(),
              QRectF(0, 0, w->scene_preview_size->first, w->scene_preview_size->second));
    // The filter is a local object that writes to a local count, so it is taken off while both
    // still exist.
    w->graphics_view_2->viewport()->removeEventFilter(&counter);
}

}  // namespace
