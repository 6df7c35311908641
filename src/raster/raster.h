// The raster image layer: 8-bit pixel images on cv::Mat plus TrueType text
// through FreeType. Everything that composes frames or draws overlay texts
// goes through here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

class QImage;

namespace raster {

// An (r, g, b) colour, each 0 to 255.
struct Color {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

// Integer text box relative to the point the text is drawn at with the
// default anchor (left end of the ascender line). y grows downwards.
struct TextBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const TextBox&, const TextBox&) = default;
};

enum class Mode { L, RGB, RGBA };

// An 8-bit image: grey (L), RGB or RGBA, rows top to bottom, channels in that
// order. Copying an Image shares its pixels (like cv::Mat); copy() does not.
class Image {
  public:
    Image() = default;

    // Every pixel (0, 0, 0, 0); 0 × 0 is allowed.
    static Image new_rgba(int width, int height);
    // Reads an image file in its own colour mode (grey, RGB or RGBA).
    // Throws std::runtime_error naming the path when it cannot be read.
    static Image open(const std::string& path);
    // Copies a height × width × 3 (RGB) or × 4 (RGBA) CV_8U array.
    // Throws std::invalid_argument for any other array.
    static Image from_array(const cv::Mat& array);
    // Copies a QImage: RGBA8888 stays RGBA, RGB888 stays RGB, any other
    // format is converted to RGBA8888 first.
    static Image from_qimage(const QImage& image);

    int width() const { return pixels_.cols; }
    int height() const { return pixels_.rows; }
    Mode mode() const { return mode_; }
    int channels() const { return pixels_.channels(); }
    bool empty() const { return pixels_.empty(); }

    // Independent copy.
    Image copy() const;
    // New image of the given size in the same mode: bicubic when enlarging,
    // area averaging when shrinking. Throws std::invalid_argument for a size
    // below 1.
    Image resize(int width, int height) const;
    // The part `window` (in the pixel coordinates of the full width × height
    // result, clipped to it) of resize(width, height), without making the
    // rest: memory and time follow the window, not the target, so a target
    // far larger than the frame (a narrow text scaled to a wide one) costs
    // no more than the visible part. Up to 4 megapixels of target it equals
    // resize() cropped exactly; above that, an enlargement is interpolated
    // straight into the window and may differ from resize() by rounding
    // (a few levels). An empty window gives an empty image. Throws
    // std::invalid_argument like resize().
    Image resize_window(int width, int height, const cv::Rect& window) const;
    // The part `window` of an RGBA picture shrunk to width × height (neither
    // side larger than the picture's) by the exact area average over
    // premultiplied alpha: alpha the rounded mean of the covered alphas, a
    // pixel whose alpha rounds to 0 all clear, each colour the mean of
    // colour × alpha over the mean alpha, rounded half to even. resize()
    // means the same in floats, so the two can differ by a level where
    // rounding is close. Made on the calling thread; a picture of more than
    // a gigapixel or 66000 rows falls back to resize_window(). Throws
    // std::invalid_argument for another mode or a size that is not a shrink.
    Image shrink_area(int width, int height, const cv::Rect& window) const;
    // The same, for a picture that differs in a few columns from `before`,
    // whose result for the same size and window was `before_result`: only
    // the output columns that the changed source columns reach are made
    // again. The same pixels as the call above; with a `before` of another
    // size, or a result of another size, it is that call.
    Image shrink_area(int width, int height, const cv::Rect& window, const Image& before,
                      const Image& before_result) const;
    // Pastes an RGBA image with its own alpha as mask at an integer top-left
    // point that may lie outside this image: every channel (alpha included
    // when this image has one) becomes this × (1 − m) + image × m with
    // m = alpha / 255, rounded to the nearest level. Parts outside are cut
    // off. This image must be RGB or RGBA; throws std::invalid_argument for
    // an L target or a source that is not RGBA.
    void paste(const Image& rgba, int x, int y);

    // Copy of the pixels as a height × width × channels CV_8U array.
    cv::Mat to_array() const;
    // The pixels themselves (continuous), for read-only use without a copy.
    const cv::Mat& pixels() const { return pixels_; }
    cv::Mat& pixels() { return pixels_; }
    // Deep copy as a QImage: RGBA → Format_RGBA8888, RGB → Format_RGB888,
    // L → Format_Grayscale8. An empty image gives a null QImage; throws
    // std::bad_alloc when Qt cannot allocate the copy.
    QImage to_qimage() const;

    // resize_window() and both shrink_area() on a picture of size `whole`
    // of which only this image is at hand: the part of it at `origin`. Each gives the
    // pixels the whole picture would give, as long as this part holds the
    // rectangle that the matching *_source() names; a picture far larger
    // than the frame (a text at a huge size) is then never made whole.
    // `whole_opaque` tells whether every pixel of the whole picture is
    // opaque, which decides how resize() blends. Throw as the whole
    // operations do, and std::invalid_argument for a part that misses what
    // the window reads.
    static cv::Rect resize_window_source(cv::Size whole, int width, int height,
                                         const cv::Rect& window);
    Image resize_window_part(cv::Point origin, cv::Size whole, bool whole_opaque, int width,
                             int height, const cv::Rect& window) const;
    static cv::Rect shrink_area_source(cv::Size whole, int width, int height,
                                       const cv::Rect& window);
    Image shrink_area_part(cv::Point origin, cv::Size whole, bool whole_opaque, int width,
                           int height, const cv::Rect& window) const;
    // Incremental, as shrink_area above: `before` is the part of the same
    // place and size that gave `before_result`.
    Image shrink_area_part(cv::Point origin, cv::Size whole, bool whole_opaque, int width,
                           int height, const cv::Rect& window, const Image& before,
                           const Image& before_result) const;

  private:
    Image(cv::Mat pixels, Mode mode) : pixels_(std::move(pixels)), mode_(mode) {}
    cv::Mat pixels_;
    Mode mode_ = Mode::RGBA;
};

// A TrueType/OpenType font at a pixel size (the first face of a collection).
// Loaded faces are cached by path and size (the same path and size always
// measure alike), and every FreeType and HarfBuzz call is serialised, so fonts
// may be used from any thread. Measuring loads
// glyph outlines only; rendered glyph and outline bitmaps are cached for
// drawing. Invalid UTF-8 bytes measure and draw as U+FFFD.
class Font {
  public:
    // Throws std::runtime_error when the file cannot be opened as a font, and
    // std::invalid_argument for a size of 0 or less.
    static std::shared_ptr<const Font> load(const std::string& path, int size);

    const std::string& path() const;
    int size() const;

    // Box of a UTF-8 text for drawing at the origin with the default anchor,
    // without outline: the union of the glyphs' ink and the pen's path along
    // the baseline from the origin to the end of the advance, in whole pixels
    // (ink rounded outward, the end of the advance to the nearest pixel),
    // y measured from the ascender line. "" gives (0,0,0,0). The text is laid
    // out by the font's own tables (kerning, marks, ligatures) at unhinted
    // positions, each glyph on a whole pixel; the language is fixed, so the
    // layout does not follow the locale.
    TextBox text_box(std::string_view utf8) const;

    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

  private:
    std::unique_ptr<Impl> impl_;
    friend void draw_text(Image&, int, int, std::string_view, const Font&, Color, Color, int);
    friend class TextLayout;
};

// Draws a UTF-8 text with its default anchor at (x, y) on an RGBA (or RGB)
// canvas, "over" what is there:
// glyphs in the fill colour with anti-aliased edges and, for a stroke width
// above 0, an outline of that width on both sides of the glyph outline in the
// stroke colour, under the fill. Whatever falls outside the canvas is cut off.
// The drawn pixels lie inside font.text_box(utf8) moved to (x, y). Throws
// std::invalid_argument for an L canvas or a negative stroke width.
void draw_text(Image& canvas, int x, int y, std::string_view utf8, const Font& font, Color fill,
               Color stroke, int stroke_width);

// A text drawn on its own transparent canvas: the box measured without the
// outline, width = left + right and height = top + bottom (sums, so the
// canvas keeps a right margin as wide as the left bearing and a bottom margin
// as high as the top offset), the text at the origin, an outline wider than
// those margins cut at the edges. A side of 0 or less gives an empty image;
// width and height are the sums as measured.
struct TextImage {
    Image image;
    int width = 0;
    int height = 0;
};
TextImage text_image(const std::string& font_path, int font_size, std::string_view utf8,
                     Color fill, Color stroke, int stroke_width);

// A text laid out once for its text image (as text_image makes it), which
// can then be drawn whole or in parts: a part costs what it covers, so a
// text far larger than the frame (a huge size, a very long line) is drawn
// only where it shows. Keeps the font alive. Throws as text_image does.
class TextLayout {
  public:
    TextLayout(const std::string& font_path, int font_size, std::string_view utf8, Color fill,
               Color stroke, int stroke_width);
    ~TextLayout();
    TextLayout(TextLayout&&) noexcept;
    TextLayout& operator=(TextLayout&&) noexcept;

    // The sums of the box, as text_image gives them (0 or less: no canvas).
    int width() const { return width_; }
    int height() const { return height_; }
    // The canvas, 0 × 0 when a side is 0 or less.
    cv::Rect canvas() const;
    // The part `window` of the text image, clipped to the canvas: the same
    // pixels as text_image(...).image cropped there. Empty when nothing is
    // left of the window.
    Image draw(const cv::Rect& window) const;
    // Whether every pixel of the whole text image is opaque (found without
    // making it whole).
    bool opaque() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_ = 0;
    int height_ = 0;
};

// Whether a picture of `size` is made whole or only where it lands on a
// frame of `frame`: whole while it has no more pixels than the frame.
bool fits_frame(cv::Size size, cv::Size frame);

// Real → whole pixels by truncation toward zero (12.9 → 12, −0.7 → 0).
// Throws std::range_error for NaN, infinities and values outside int.
int trunc_pixels(double value);

}  // namespace raster
