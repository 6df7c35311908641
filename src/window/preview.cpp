// Preview scenes, the background picture and the preview redraw.
#include "mywidget.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QPushButton>

#include <iostream>

#include "module/autodrawimage.h"
#include "module/drawimage.h"
#include "module/movablepixmapitem.h"
#include "platform/regular_file.h"

namespace {

// The z values keep the text above the picture, whatever order the items join the scene in.
constexpr double kBackgroundZ = 800;
constexpr double kTextZ = 1000;

}  // namespace

// Finds the largest rectangle of the fitted shape that the view holds. For 1280 by 720 in a view
// of 1000 by 450, h * r is 800, less than 1000, so the height decides: 800 by 450, returned as 798
// by 448. In 800 by 600 the product is about 1067, so the width decides, with the same result. The
// second number of fitted divides and must not be zero.
MyWidget::SceneSize MyWidget::fit_scene(QGraphicsView* view, Resolution fitted) const {
    const double w = view->size().width();
    const double h = view->size().height();
    const double r = double(fitted.first) / double(fitted.second);
    double width;
    double height;
    if (h * r < w) {
        width = h * r;
        height = width / r;
    } else {
        width = w;
        height = w / r;
    }
    return {width - 2, height - 2};
}

MyWidget::SceneSize MyWidget::scene_preview_resize() const {
    return fit_scene(graphics_view_1, resolution);
}

MyWidget::SceneSize MyWidget::scene_output_resize() const {
    return fit_scene(graphics_view_2, resolution);
}

MyWidget::SceneSize MyWidget::scene_dev_resize() const {
    return fit_scene(graphics_view_dev, resolution_dev);
}

// clear() deletes the old items, so no pointer to one may be used afterwards. The redraw takes its
// background from scaled_pixmap, which has to be current by now.
void MyWidget::show_images() {
    // Everything goes, the capture inset included; it comes back with the
    // next captured frame.
    scene_preview->clear();
    // A value other than on or off draws nothing and leaves the scene empty.
    if (open_auto_scaling == QStringLiteral("on"))
        show_images_auto_scaling();
    else if (open_auto_scaling == QStringLiteral("off"))
        show_images_scaling();
}

// Draws at the stored font sizes and positions. Each text is connected after its setPos(), so the
// handlers hear of later moves and not of this first placing.
void MyWidget::show_images_scaling() {
    auto* background = new QGraphicsPixmapItem(scaled_pixmap);
    background->setZValue(kBackgroundZ);
    scene_preview->addItem(background);

    time_text_image = DrawImage(time_text_font_size, percentage, font_file, time_text,
                                start_color_array, stroke_fill_color, stroke_width)
                          .draw_image();
    auto* countdown = new MovablePixmapItem(time_text_image);
    countdown->setZValue(kTextZ);
    countdown->setPos(time_text_item_pos.first, time_text_item_pos.second);
    scene_preview->addItem(countdown);
    guarded_connect(countdown, &MovablePixmapItem::positionChanged, "time_text_handle_position",
                    [this](QPointF p) { time_text_handle_position({p.x(), p.y()}); });

    // Without a reminder the redraw ends here, and explanation_image keeps what it last held.
    if (!explanation) return;
    explanation_image = DrawImage(explanation_font_size, percentage, font_path_cn, *explanation,
                                  start_color_array, stroke_fill_color, stroke_width)
                            .draw_image();
    auto* reminder = new MovablePixmapItem(explanation_image);
    reminder->setZValue(kTextZ);
    reminder->setPos(explanation_item_pos.first, explanation_item_pos.second);
    scene_preview->addItem(reminder);
    guarded_connect(reminder, &MovablePixmapItem::positionChanged, "explanation_handle_position",
                    [this](QPointF p) { explanation_handle_position({p.x(), p.y()}); });
}

// Adds only the background itself. The texts arrive through the fitter's signals, whose handlers
// put them in the scene and replace the stored sizes and positions.
void MyWidget::show_images_auto_scaling() {
    auto* background = new QGraphicsPixmapItem(scaled_pixmap);
    background->setZValue(kBackgroundZ);
    scene_preview->addItem(background);

    // The previous fitter goes with its connections.
    autodrawimage = std::make_unique<AutoDrawImage>(time_text, explanation, resolution, percentage,
                                                    font_file, font_path_cn, start_color_array,
                                                    stroke_fill_color, stroke_width);
    // Both connections must stand before image_data() runs, or its results would reach no handler.
    guarded_connect(autodrawimage.get(), &AutoDrawImage::time_text_signal,
                    "time_text_font_size_change",
                    [this](const QImage& image, int size, QPointF pos, const QString& tag) {
                        time_text_font_size_change(image, size, pos, tag);
                    });
    guarded_connect(autodrawimage.get(), &AutoDrawImage::explanation_signal,
                    "explanation_font_size_change",
                    [this](const QImage& image, int size, QPointF pos, const QString& tag) {
                        explanation_font_size_change(image, size, pos, tag);
                    });
    // The slots run inside this call, on this thread.
    autodrawimage->image_data();
}

// Gives a null pixmap both when the file cannot be opened and when its content cannot be decoded,
// so callers need a single test.
QPixmap picture_from_file(const QString& path) {
    int fd = -1;
    try {
        fd = vcam::open_regular_file(path.toStdString());
    } catch (const vcam::FileReadError& e) {
        std::cerr << e.what() << std::endl;
        return {};
    }
    // Read from the descriptor that was checked; the reader tells the format
    // from the content, as it does for a path whose suffix does not match.
    QFile file;
    // Once opened, the QFile closes the descriptor when it goes out of scope; if open() fails,
    // that remains this function's job.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        vcam::close_file(fd);
        return {};
    }
    QImageReader reader(&file);
    return QPixmap::fromImage(reader.read());
}

// Rebuilds what depends on the picture or the preview size. The scaled copy and the scene
// rectangle come before show_images(), which draws with them.
void MyWidget::load_image() {
    if (pixmap.isNull()) return;
    const auto [w, h] = scene_preview_size.value();
    // The picture fills the preview even when its shape differs: a square one is stretched to 798
    // by 448.
    scaled_pixmap = pixmap.scaled(raster::trunc_pixels(w), raster::trunc_pixels(h),
                                  Qt::IgnoreAspectRatio, Qt::FastTransformation);
    scene_preview->setSceneRect(0, 0, w, h);
    // The pixel positions stay, but their fractions follow the preview size: x = 399 is 0.5 of a
    // width of 798.
    time_text_handle_position(time_text_item_pos);
    explanation_handle_position(explanation_item_pos);
    show_images();
    // Always from the picture as read, never from an earlier resized copy.
    pillow_image = pixmap_to_pillow(pixmap).resize(resolution.first, resolution.second);
}

void MyWidget::select_image() {
    const QString path = seams().image_file_dialog(this);
    // A cancelled dialog changes nothing: the picture in use keeps its path.
    if (path.isEmpty()) return;
    const QPixmap picture = picture_from_file(path);
    if (picture.isNull()) {
        // Not a readable picture: the one in use stays, with its path.
        status_append(QStringLiteral("image_open_failed"), {{QStringLiteral("path"), native_path(path)}});
        return;
    }
    image_path = path;
    status_append(QStringLiteral("image_path"), {{QStringLiteral("path"), native_path(*image_path)}});
    std::cout << "图像路径：" << image_path->toStdString() << std::endl;
    pixmap = picture;
    load_image();
    pushButton_path->setStyleSheet(QStringLiteral("color: black"));
}

raster::Image MyWidget::pixmap_to_pillow(const QPixmap& pixmap) {
    QImage image = pixmap.toImage();
    // toImage() may give another pixel layout, such as one without alpha, so the bytes are first
    // put in RGBA order.
    if (image.format() != QImage::Format_RGBA8888)
        image = image.convertToFormat(QImage::Format_RGBA8888);
    // from_qimage copies the pixels: the result does not share the buffer.
    return raster::Image::from_qimage(image);
}

// The fitted size replaces the stored one, so a later redraw with automatic scaling off starts
// from it. This plain item reports no moves, so its position is stored here.
void MyWidget::time_text_font_size_change(const QImage& qimage, int font_size, QPointF pos,
                                          const QString&) {
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(qimage));
    item->setZValue(kTextZ);
    item->setPos(pos);
    scene_preview->addItem(item);
    time_text_font_size = font_size;
    time_text_handle_position({pos.x(), pos.y()});
}

void MyWidget::explanation_font_size_change(const QImage& qimage, int font_size, QPointF pos,
                                            const QString&) {
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(qimage));
    item->setZValue(kTextZ);
    item->setPos(pos);
    scene_preview->addItem(item);
    explanation_font_size = font_size;
    explanation_handle_position({pos.x(), pos.y()});
}

// Keeps the pixel position and its fraction of the preview in step: (399, 112) in 798 by 448 gives
// (0.5, 0.25). Neither side may be zero.
void MyWidget::time_text_handle_position(Point last_position) {
    time_text_item_pos = last_position;
    const auto [w, h] = scene_preview_size.value();
    time_text_pos_percentage = {last_position.first / w, last_position.second / h};
}

// Drags, the fitter and load_image() all come through here, so they change the reminder's two
// values together.
void MyWidget::explanation_handle_position(Point last_position) {
    explanation_item_pos = last_position;
    const auto [w, h] = scene_preview_size.value();
    explanation_pos_percentage = {last_position.first / w, last_position.second / h};
}
