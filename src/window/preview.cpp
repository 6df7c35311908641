// Preview scenes, the background picture and the preview redraw.
#include "mywidget.h"

#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QPushButton>

#include <iostream>
#include <memory>
#include <utility>

#include "module/autodrawimage.h"
#include "module/drawimage.h"
#include "module/movablepixmapitem.h"
#include "platform/regular_file.h"

namespace {

// The z values keep the text above the picture, whatever order the items join the scene in.
constexpr double kBackgroundZ = 800;
constexpr double kTextZ = 1000;

QSizeF scene_of(const MyWidget& w) {
    return QSizeF(w.scene_preview_size->first, w.scene_preview_size->second);
}

// The part of a text larger than the scene that the scene shows with the
// text's top-left at `at`, and its place in the whole scaled text. False
// when it cannot be made.
bool cut_text(const vcam::ScaledText& text, QPointF at, QSizeF scene, QPixmap& pixmap,
              QPoint& offset) {
    const QRect window = vcam::scene_window(text.size(), at, scene);
    if (window.isEmpty()) {
        pixmap = QPixmap();
        offset = QPoint();
        return true;
    }
    const QImage part = text.part(window, true);
    if (part.isNull()) return false;
    QPixmap made = QPixmap::fromImage(part);
    if (made.isNull()) return false;
    pixmap = std::move(made);
    offset = part.offset();
    return true;
}

void report_undrawable(QSize size) {
    std::cerr << "the preview cannot hold a text of " << size.width() << "x" << size.height()
              << " pixels" << std::endl;
}

// A draggable preview text with its top-left at `at`. One larger than the
// scene holds only what the scene shows and is cut again where each release
// leaves it. Left out when it cannot be drawn.
void add_text_item(MyWidget& w, const DrawImage& drawing, MyWidget::Point at,
                   QPixmap MyWidget::*kept, const char* name,
                   void (MyWidget::*stored)(MyWidget::Point)) {
    auto text = std::make_shared<const vcam::ScaledText>(drawing.scaled_text());
    const bool whole = !w.scene_preview_size || vcam::preview_whole(text->size(), scene_of(w));
    QPixmap picture;
    QPoint offset;
    if (whole) {
        picture = text->whole_pixmap();
    } else if (!cut_text(*text, QPointF(at.first, at.second), scene_of(w), picture, offset)) {
        report_undrawable(text->size());
        w.*kept = QPixmap();
        return;
    }
    w.*kept = picture;
    auto* item = new MovablePixmapItem(picture);
    if (!whole) item->setOffset(offset);
    item->setZValue(kTextZ);
    item->setPos(at.first, at.second);
    w.scene_preview->addItem(item);
    if (whole) {
        w.guarded_connect(item, &MovablePixmapItem::positionChanged, name, [&w, stored](QPointF p) {
            (w.*stored)({p.x(), p.y()});
        });
        return;
    }
    // Only the pixmap changes: the item is inside its own mouse event.
    w.guarded_connect(item, &MovablePixmapItem::positionChanged, name,
                      [&w, stored, kept, item, text](QPointF p) {
                          (w.*stored)({p.x(), p.y()});
                          QPixmap again;
                          QPoint place;
                          if (!cut_text(*text, p, scene_of(w), again, place)) {
                              report_undrawable(text->size());
                              again = QPixmap();
                          }
                          item->setPixmap(again);
                          item->setOffset(place);
                          w.*kept = again;
                      });
}

// A fitted text: the fitter's image is a cut when its offset() is not 0.
void add_fitted_item(QGraphicsScene* scene, const QImage& qimage, QPointF pos) {
    QPixmap picture = QPixmap::fromImage(qimage);
    if (picture.isNull() && !qimage.isNull()) {
        report_undrawable(qimage.size());
        return;
    }
    auto* item = new QGraphicsPixmapItem(picture);
    if (!qimage.offset().isNull()) item->setOffset(qimage.offset());
    item->setZValue(kTextZ);
    item->setPos(pos);
    scene->addItem(item);
}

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

void MyWidget::show_images_scaling() {
    auto* background = new QGraphicsPixmapItem(scaled_pixmap);
    background->setZValue(kBackgroundZ);
    scene_preview->addItem(background);

    add_text_item(*this,
                  DrawImage(time_text_font_size, percentage, font_file, time_text,
                            start_color_array, stroke_fill_color, stroke_width),
                  time_text_item_pos, &MyWidget::time_text_image, "time_text_handle_position",
                  &MyWidget::time_text_handle_position);

    if (!explanation) return;
    add_text_item(*this,
                  DrawImage(explanation_font_size, percentage, font_path_cn, *explanation,
                            start_color_array, stroke_fill_color, stroke_width),
                  explanation_item_pos, &MyWidget::explanation_image, "explanation_handle_position",
                  &MyWidget::explanation_handle_position);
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

void MyWidget::time_text_font_size_change(const QImage& qimage, int font_size, QPointF pos,
                                          const QString&) {
    add_fitted_item(scene_preview, qimage, pos);
    time_text_font_size = font_size;
    time_text_handle_position({pos.x(), pos.y()});
}

void MyWidget::explanation_font_size_change(const QImage& qimage, int font_size, QPointF pos,
                                            const QString&) {
    add_fitted_item(scene_preview, qimage, pos);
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
