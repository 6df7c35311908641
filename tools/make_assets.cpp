// Writes the default picture and the application icon into the program's
// folder. Both are drawn here so that no binary artwork lives in the tree.
//
//   make_assets <output folder>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A calm diagonal gradient with soft circles: a neutral backdrop that shows
// the frame's size and orientation in any meeting program.
cv::Mat default_picture(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    const cv::Vec3d top_left(120, 60, 30);       // BGR: deep blue
    const cv::Vec3d bottom_right(200, 140, 60);  // BGR: lighter teal blue
    for (int y = 0; y < height; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            const double t = (double(x) / width + double(y) / height) / 2.0;
            const cv::Vec3d c = top_left * (1.0 - t) + bottom_right * t;
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                               cv::saturate_cast<uchar>(c[2]));
        }
    }
    cv::Mat overlay = img.clone();
    cv::circle(overlay, {width * 3 / 4, height / 3}, height / 3, {230, 190, 110}, cv::FILLED,
               cv::LINE_AA);
    cv::circle(overlay, {width / 5, height * 4 / 5}, height / 4, {90, 50, 25}, cv::FILLED,
               cv::LINE_AA);
    cv::addWeighted(overlay, 0.35, img, 0.65, 0.0, img);
    cv::GaussianBlur(img, img, {0, 0}, 3.0);
    return img;
}

// A camera glyph on a transparent square, in BGRA.
cv::Mat icon_image(int size) {
    const int s = size * 8;  // draw large, then shrink for smooth edges
    cv::Mat big(s, s, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    const cv::Scalar body(200, 120, 40, 255);
    const cv::Scalar lens(255, 255, 255, 255);
    cv::rectangle(big, {s / 16, s / 4}, {s * 11 / 16, s * 13 / 16}, body, cv::FILLED, cv::LINE_AA);
    const std::vector<cv::Point> nose{{s * 11 / 16, s * 7 / 16}, {s * 15 / 16, s / 4},
                                      {s * 15 / 16, s * 13 / 16}, {s * 11 / 16, s * 5 / 8}};
    cv::fillConvexPoly(big, nose, body, cv::LINE_AA);
    cv::circle(big, {s * 3 / 8, s * 17 / 32}, s / 6, lens, cv::FILLED, cv::LINE_AA);
    cv::circle(big, {s * 3 / 8, s * 17 / 32}, s / 12, body, cv::FILLED, cv::LINE_AA);
    cv::Mat small;
    cv::resize(big, small, {size, size}, 0, 0, cv::INTER_AREA);
    return small;
}

void put_u16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// An .ico file whose entries are PNG images (readable by Windows since Vista
// and by Qt's ico plugin).
std::vector<unsigned char> ico_file(const std::vector<int>& sizes) {
    std::vector<std::vector<unsigned char>> pngs;
    for (int size : sizes) {
        std::vector<unsigned char> png;
        if (!cv::imencode(".png", icon_image(size), png))
            throw std::runtime_error("cannot encode icon image");
        pngs.push_back(std::move(png));
    }
    std::vector<unsigned char> out;
    put_u16(out, 0);
    put_u16(out, 1);  // icon
    put_u16(out, static_cast<unsigned>(sizes.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.push_back(0);  // no palette
        out.push_back(0);
        put_u16(out, 1);   // planes
        put_u16(out, 32);  // bits per pixel
        put_u32(out, static_cast<std::uint32_t>(pngs[i].size()));
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_assets <output folder>\n";
        return 2;
    }
    const std::string dir = argv[1];
    try {
        const std::string jpg = dir + "/default_images.jpg";
        if (!cv::imwrite(jpg, default_picture(1920, 1080), {cv::IMWRITE_JPEG_QUALITY, 92}))
            throw std::runtime_error("cannot write " + jpg);
        const std::string ico = dir + "/camera.ico";
        const auto bytes = ico_file({32, 64});
        std::ofstream f(ico, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) throw std::runtime_error("cannot write " + ico);
    } catch (const std::exception& e) {
        std::cerr << "make_assets: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
