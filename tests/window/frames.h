// Small helpers of the output, timing, preview and overlay tests: pictures
// written for the file dialog, dialogs that answer what the test decides,
// and questions about the frames that reach the logging camera.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <opencv2/core.hpp>

#include "raster/raster.h"
#include "support.h"

namespace test {

// Answers of the picture and colour dialogs, changed by the test as it goes.
struct Dialogs {
    std::shared_ptr<QString> image_path = std::make_shared<QString>();
    std::shared_ptr<QColor> color = std::make_shared<QColor>();
    std::shared_ptr<int> color_calls = std::make_shared<int>(0);

    void install(MyWidget::Seams& seams) const {
        auto path = image_path;
        seams.image_file_dialog = [path](QWidget*) { return *path; };
        auto c = color;
        auto calls = color_calls;
        seams.color_dialog = [c, calls] {
            ++*calls;
            return *c;
        };
    }
};

// A picture of one colour written into dir; its path.
inline QString write_picture(const QTemporaryDir& dir, const QString& name, QColor color,
                             QSize size = QSize(320, 180)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// Pixels of a frame (RGB) that are exactly this colour.
inline int count_colour(const cv::Mat& rgb, raster::Color c) {
    int n = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
            if (p[0] == c.r && p[1] == c.g && p[2] == c.b) ++n;
        }
    return n;
}

// The default picture as the worker sends it at a size.
inline cv::Mat default_frame(int width, int height) {
    const raster::Image picture =
        raster::Image::open((RUN_DIRECTORY + QStringLiteral("/default_images.jpg")).toStdString());
    return picture.resize(width, height).to_array();
}

inline bool same_frame(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace test
