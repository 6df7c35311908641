// Preview scenes, the background picture and the preview redraw.
#include "mywidget.h"

MyWidget::SceneSize MyWidget::scene_preview_resize() const { return {1.0, 1.0}; }
MyWidget::SceneSize MyWidget::scene_output_resize() const { return {1.0, 1.0}; }
MyWidget::SceneSize MyWidget::scene_dev_resize() const { return {1.0, 1.0}; }
void MyWidget::show_images() {}
void MyWidget::load_image() {}
void MyWidget::select_image() {}
raster::Image MyWidget::pixmap_to_pillow(const QPixmap& pixmap) { (void)pixmap; return {}; }
void MyWidget::time_text_font_size_change(const QImage&, int, QPointF, const QString&) {}
void MyWidget::explanation_font_size_change(const QImage&, int, QPointF, const QString&) {}
void MyWidget::time_text_handle_position(Point) {}
void MyWidget::explanation_handle_position(Point) {}
void MyWidget::show_images_scaling() {}
void MyWidget::show_images_auto_scaling() {}
MyWidget::SceneSize MyWidget::fit_scene(QGraphicsView*, Resolution) const { return {1.0, 1.0}; }
