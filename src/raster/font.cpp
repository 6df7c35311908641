// Fonts and text drawing on FreeType.
//
// Layout: HarfBuzz shapes the text from the font's own layout tables (GPOS
// kerning and mark placement, GSUB substitutions; the old 'kern' table when
// there is no GPOS) at unhinted 26.6 positions; the pen runs along them
// unrounded and each glyph is placed at its position rounded to a whole
// pixel. Glyphs are loaded with the native TrueType hinter (interpreter v40,
// which fits outlines vertically only). A glyph's ink is its outline's
// control box rounded outward; the box of a text is the union of that ink
// with the pen's path from the origin to the rounded end of the advance, y
// measured from the (rounded) ascender line. Glyph bitmaps are rendered into
// exactly that ink rectangle, so what is drawn never leaves the box.
//
// A file that FreeType reads but HarfBuzz cannot (WOFF, Type 1, bare CFF) is
// laid out by FreeType alone: its character map, unhinted advances and the
// 'kern' table's unfitted kerning.
#include "raster/raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_BITMAP_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_STROKER_H

#include <hb-ot.h>
#include <hb.h>

#include "platform/regular_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace raster {
namespace {

constexpr long floor64(long v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
constexpr long ceil64(long v) { return -floor64(-v); }

// Fonts kept alive for reuse; measuring during a fit search walks a few
// hundred sizes, so this must hold more than one search.
constexpr size_t kFontCacheEntries = 512;
// Rendered glyph bitmaps of all fonts together; beyond this every cache is
// dropped and refilled on demand.
constexpr size_t kBitmapBudgetBytes = size_t(256) << 20;
// Of which parts of huge glyphs: they pile up as a huge text moves about.
constexpr size_t kPartBudgetBytes = size_t(64) << 20;
// Font files kept open although no font uses them any more.
constexpr size_t kIdleFaceFiles = 8;

// One font file, read once: FreeType draws from it and HarfBuzz lays out
// from it, both over the same bytes and the same face (the first of a
// collection).
struct FaceFile {
    std::vector<FT_Byte> data;
    FT_Face face = nullptr;
    hb_face_t* hb_face = nullptr;  // borrows data; every hb_font of it dies first
    bool shapes = false;           // HarfBuzz can read the file
    std::unordered_map<char32_t, FT_UInt> glyph_index;  // when it cannot
    ~FaceFile() {
        if (hb_face) hb_face_destroy(hb_face);
        if (face) FT_Done_Face(face);
    }
};

struct GlyphBitmap {
    int left = 0;  // columns right of the pen
    int top = 0;   // rows above the baseline
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> coverage;
};

struct GlyphMetrics {
    long advance = 0;  // 26.6, unhinted; for files HarfBuzz cannot read
    bool ink = false;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // whole-pixel ink box, y up
};

struct Registry {
    // Every FreeType call, every cache and every Font::Impl's mutable state
    // is guarded by this one lock: faces, sizes and the stroker are not
    // thread-safe, and the output and user-interface threads both draw.
    std::recursive_mutex mutex;  // recursive: a font may die while the lock is held
    FT_Library library = nullptr;
    FT_Stroker stroker = nullptr;
    std::map<std::string, std::shared_ptr<FaceFile>> faces;
    hb_buffer_t* shaping = nullptr;  // reused by every layout
    using Key = std::pair<std::string, int>;
    std::list<std::pair<Key, std::shared_ptr<const Font>>> lru;
    std::map<Key, decltype(lru)::iterator> by_key;
    size_t bitmap_bytes = 0;  // whole bitmaps and parts
    size_t part_bytes = 0;    // parts
};

// Never destroyed: fonts may outlive static destruction order.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

FT_Library library_locked(Registry& r) {
    if (!r.library) {
        if (FT_Init_FreeType(&r.library) != 0)
            throw std::runtime_error("raster: FreeType cannot start");
        // Pin the hinter so boxes do not depend on the system's defaults.
        FT_UInt v40 = TT_INTERPRETER_VERSION_40;
        FT_Property_Set(r.library, "truetype", "interpreter-version", &v40);
        FT_Stroker_New(r.library, &r.stroker);
    }
    return r.library;
}

std::shared_ptr<FaceFile> open_face_locked(Registry& r, const std::string& path) {
    if (auto it = r.faces.find(path); it != r.faces.end()) return it->second;
    auto file = std::make_shared<FaceFile>();
    // Only a regular file: a FIFO would block the drawing thread and a device
    // such as /dev/zero would be read until memory runs out.
    try {
        const std::string bytes = vcam::read_regular_file(path);
        file->data.assign(bytes.begin(), bytes.end());
    } catch (const vcam::FileReadError& e) {
        throw std::runtime_error(std::string("raster: cannot open font file: ") + e.what());
    }
    if (FT_New_Memory_Face(library_locked(r), file->data.data(), FT_Long(file->data.size()), 0,
                           &file->face) != 0 ||
        !FT_IS_SCALABLE(file->face)) {
        throw std::runtime_error("raster: not a usable font file: " + path);
    }
    FT_Select_Charmap(file->face, FT_ENCODING_UNICODE);
    hb_blob_t* blob =
        hb_blob_create(reinterpret_cast<const char*>(file->data.data()),
                       unsigned(file->data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    file->hb_face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    file->shapes = hb_face_get_glyph_count(file->hb_face) > 0;
    // Drop files nobody uses any more before adding one.
    size_t idle = 0;
    for (auto it = r.faces.begin(); it != r.faces.end();) {
        if (it->second.use_count() == 1 && ++idle > kIdleFaceFiles) {
            it = r.faces.erase(it);
        } else {
            ++it;
        }
    }
    r.faces[path] = file;
    return file;
}

void decode_utf8(std::string_view s, std::vector<char32_t>& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        int n = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        if (end - p <= n) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        out.push_back(cp);
        p += n + 1;
    }
}

// The pixel rectangle an outline's control box rounds to, outward.
GlyphBitmap outline_frame(FT_Outline* outline) {
    GlyphBitmap g;
    if (outline->n_points == 0) return g;
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    const long x0 = floor64(box.xMin), x1 = ceil64(box.xMax);
    const long y0 = floor64(box.yMin), y1 = ceil64(box.yMax);
    g.left = int(x0);
    g.top = int(y1);
    g.width = int(x1 - x0);
    g.rows = int(y1 - y0);
    if (g.width <= 0 || g.rows <= 0) g.width = g.rows = 0;
    return g;
}

// Renders an outline into the pixel rectangle its control box rounds to.
GlyphBitmap render_outline(FT_Library lib, FT_Outline* outline) {
    GlyphBitmap g = outline_frame(outline);
    if (g.width == 0) return g;
    g.coverage.assign(size_t(g.width) * size_t(g.rows), 0);
    const long x0 = g.left, y0 = g.top - g.rows;
    FT_Outline_Translate(outline, -x0 * 64, -y0 * 64);
    FT_Bitmap bm;
    FT_Bitmap_Init(&bm);
    bm.width = unsigned(g.width);
    bm.rows = unsigned(g.rows);
    bm.pitch = g.width;
    bm.buffer = g.coverage.data();
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    bm.num_grays = 256;
    FT_Outline_Get_Bitmap(lib, outline, &bm);
    FT_Outline_Translate(outline, x0 * 64, y0 * 64);
    return g;
}

// Renders the part `clip` (in the pixels of the whole bitmap that
// render_outline would make) of an outline, with the pixels the whole bitmap
// has there. The gray rasteriser works in bands of rows, and what it makes
// of a curve next to a band depends on where the band ends, so the outline
// is rasterised over the whole bitmap's rows and columns, as render_outline
// does, and only the spans that fall into the part are kept: that costs the
// outline's edges, not the bitmap's area.
GlyphBitmap render_outline_part(FT_Library lib, FT_Outline* outline, const GlyphBitmap& whole,
                                const cv::Rect& clip) {
    GlyphBitmap g;
    const cv::Rect part = clip & cv::Rect(0, 0, whole.width, whole.rows);
    if (part.empty() || outline->n_points == 0) return g;
    g.left = whole.left + part.x;
    g.top = whole.top - part.y;
    g.width = part.width;
    g.rows = part.height;
    g.coverage.assign(size_t(g.width) * size_t(g.rows), 0);
    struct Target {
        GlyphBitmap* g;
        cv::Rect part;
        int rows;
    } target{&g, part, whole.rows};
    FT_Raster_Params params{};
    params.source = outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.clip_box = {0, 0, whole.width, whole.rows};
    params.user = &target;
    params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
        const Target& t = *static_cast<const Target*>(user);
        // The rasteriser's rows run up from the bitmap's bottom row.
        const int row = t.rows - 1 - y - t.part.y;
        if (row < 0 || row >= t.part.height) return;
        std::uint8_t* line = t.g->coverage.data() + size_t(row) * size_t(t.part.width);
        for (int i = 0; i < count; ++i) {
            const int x0 = std::max(int(spans[i].x), t.part.x);
            const int x1 = std::min(int(spans[i].x) + int(spans[i].len), t.part.br().x);
            if (x0 < x1) std::memset(line + (x0 - t.part.x), spans[i].coverage, size_t(x1 - x0));
        }
    };
    const long dx = long(whole.left), dy = long(whole.top - whole.rows);
    FT_Outline_Translate(outline, -dx * 64, -dy * 64);
    FT_Outline_Render(lib, outline, &params);
    FT_Outline_Translate(outline, dx * 64, dy * 64);
    return g;
}

// Glyph bitmaps larger than this are made only where they land on the
// canvas when they do not lie wholly on it (and then not kept).
constexpr std::int64_t kWholeGlyphPixels = std::int64_t(1) << 18;

}  // namespace

struct Font::Impl {
    std::string path;
    int size = 0;
    std::shared_ptr<FaceFile> file;
    FT_Size ft_size = nullptr;  // made on first use: a search loads many sizes it never measures
    hb_font_t* hb_font = nullptr;  // likewise
    int ascender = 0;
    std::unordered_map<FT_UInt, GlyphMetrics> metrics;
    // key: glyph index × 65536 + stroke width (0: the fill)
    std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphBitmap>> bitmaps;
    // Parts of glyphs too large to keep whole: glyph, stroke, and the
    // canvas's place and size relative to the glyph's origin.
    using PartKey = std::tuple<FT_UInt, int, int, int, int, int>;
    std::map<PartKey, std::shared_ptr<const GlyphBitmap>> parts;
    size_t bitmap_bytes = 0;  // of the whole bitmaps
    size_t part_bytes = 0;    // and of the parts

    ~Impl() {
        std::lock_guard lock(registry().mutex);
        registry().bitmap_bytes -= bitmap_bytes + part_bytes;
        registry().part_bytes -= part_bytes;
        if (ft_size) FT_Done_Size(ft_size);
        if (hb_font) hb_font_destroy(hb_font);
        file.reset();  // may close the face: under the lock
    }

    void activate_locked() {
        if (!ft_size) {
            if (FT_New_Size(file->face, &ft_size) != 0)
                throw std::runtime_error("raster: cannot size font");
            FT_Activate_Size(ft_size);
            if (FT_Set_Pixel_Sizes(file->face, 0, FT_UInt(size)) != 0) {
                FT_Done_Size(ft_size);
                ft_size = nullptr;
                throw std::runtime_error("raster: font cannot be set to size " +
                                         std::to_string(size));
            }
            ascender = int(floor64(ft_size->metrics.ascender + 63));
        }
        FT_Activate_Size(ft_size);
    }

    hb_font_t* hb_font_locked() {
        if (!hb_font) {
            hb_font_t* f = hb_font_create(file->hb_face);
            hb_ot_font_set_funcs(f);
            // Positions in 26.6 pixels. No ppem: device-table adjustments are
            // hinting, and the layout is unhinted.
            hb_font_set_scale(f, size * 64, size * 64);
            hb_font_make_immutable(f);
            hb_font = f;
        }
        return hb_font;
    }

    FT_UInt glyph_index_locked(char32_t cp) {
        auto [it, fresh] = file->glyph_index.try_emplace(cp, 0);
        if (fresh) it->second = FT_Get_Char_Index(file->face, FT_ULong(cp));
        return it->second;
    }

    // Loads the glyph into the face's slot with the hinting used for layout.
    void load_locked(FT_UInt gi) {
        activate_locked();
        if (FT_Load_Glyph(file->face, gi, FT_LOAD_NO_BITMAP) != 0)
            throw std::runtime_error("raster: cannot load glyph from " + path);
    }

    const GlyphMetrics& metrics_locked(FT_UInt gi) {
        auto [it, fresh] = metrics.try_emplace(gi);
        if (!fresh) return it->second;
        try {
            load_locked(gi);
        } catch (...) {
            metrics.erase(it);
            throw;
        }
        FT_GlyphSlot slot = file->face->glyph;
        GlyphMetrics& m = it->second;
        m.advance = (slot->linearHoriAdvance + 512) >> 10;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            m.x0 = int(floor64(box.xMin));
            m.x1 = int(ceil64(box.xMax));
            m.y0 = int(floor64(box.yMin));
            m.y1 = int(ceil64(box.yMax));
            m.ink = m.x1 > m.x0 && m.y1 > m.y0;
        }
        return m;
    }

    // Loads the glyph and hands its outline, stroked to `stroke` pixels on
    // both sides when that is above 0, to `render`.
    template <typename Render>
    GlyphBitmap render_locked(Registry& r, FT_UInt gi, int stroke, Render&& render) {
        load_locked(gi);
        FT_GlyphSlot slot = file->face->glyph;
        if (stroke == 0) return render(&slot->outline);
        FT_Glyph glyph = nullptr;
        if (FT_Get_Glyph(slot, &glyph) != 0) throw std::runtime_error("raster: cannot copy glyph");
        FT_Stroker_Set(r.stroker, FT_Fixed(stroke) * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);
        if (FT_Glyph_Stroke(&glyph, r.stroker, 1) != 0 ||
            glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            FT_Done_Glyph(glyph);
            throw std::runtime_error("raster: cannot stroke glyph");
        }
        try {
            GlyphBitmap g = render(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline);
            FT_Done_Glyph(glyph);
            return g;
        } catch (...) {
            FT_Done_Glyph(glyph);
            throw;
        }
    }

    // Counts a bitmap about to be kept against the budgets of all fonts.
    void keep_locked(Registry& r, const GlyphBitmap& g, bool part) {
        const size_t bytes = g.coverage.size() + sizeof(GlyphBitmap);
        if (r.bitmap_bytes + bytes > kBitmapBudgetBytes) {
            for (auto& entry : r.lru) entry.second->impl_->drop_bitmaps_locked(r);
            drop_bitmaps_locked(r);
        } else if (part && r.part_bytes + bytes > kPartBudgetBytes) {
            for (auto& entry : r.lru) entry.second->impl_->drop_parts_locked(r);
            drop_parts_locked(r);
        }
        if (part) {
            part_bytes += bytes;
            r.part_bytes += bytes;
        } else {
            bitmap_bytes += bytes;
        }
        r.bitmap_bytes += bytes;  // all of them
    }

    std::shared_ptr<const GlyphBitmap> bitmap_locked(Registry& r, FT_UInt gi, int stroke) {
        const std::uint64_t key = (std::uint64_t(gi) << 16) | std::uint64_t(stroke);
        if (auto it = bitmaps.find(key); it != bitmaps.end()) return it->second;
        auto g = std::make_shared<const GlyphBitmap>(
            render_locked(r, gi, stroke,
                          [&](FT_Outline* outline) { return render_outline(r.library, outline); }));
        keep_locked(r, *g, false);
        bitmaps.emplace(key, g);
        return g;
    }

    // The glyph's bitmap (fill for stroke 0, else the outline of that
    // width) as it lands with its origin at (ox, oy) on a canvas of `canvas`
    // size: the kept whole bitmap when it is small or lies wholly on the
    // canvas, else only the part on the canvas. Parts are kept too: a text
    // that stays in place draws the same parts of its digits again and
    // again. Null when none of it lands there.
    std::shared_ptr<const GlyphBitmap> bitmap_on_locked(Registry& r, FT_UInt gi, int stroke,
                                                        const GlyphMetrics& m, int ox, int oy,
                                                        cv::Size canvas) {
        const cv::Rect area(0, 0, canvas.width, canvas.height);
        const std::uint64_t key = (std::uint64_t(gi) << 16) | std::uint64_t(stroke);
        if (auto it = bitmaps.find(key); it != bitmaps.end()) return it->second;
        // The ink box, grown by the outline's width and then some: the
        // stroked outline's control points lie within it.
        const int grow = 2 * stroke + 2;
        const cv::Rect near(ox + m.x0 - grow, oy - m.y1 - grow, m.x1 - m.x0 + 2 * grow,
                            m.y1 - m.y0 + 2 * grow);
        const std::int64_t pixels = std::int64_t(near.width) * near.height;
        if (pixels <= kWholeGlyphPixels || (near & area) == near)
            return bitmap_locked(r, gi, stroke);
        if ((near & area).empty()) return nullptr;
        // The canvas relative to the glyph's origin names the part.
        const PartKey part_key{gi, stroke, -ox, -oy, canvas.width, canvas.height};
        if (auto it = parts.find(part_key); it != parts.end()) return it->second;
        auto g = std::make_shared<const GlyphBitmap>(
            render_locked(r, gi, stroke, [&](FT_Outline* outline) {
                const GlyphBitmap whole = outline_frame(outline);
                // The canvas in the whole bitmap's pixels.
                const cv::Rect clip(-(ox + whole.left), -(oy - whole.top), canvas.width,
                                    canvas.height);
                return render_outline_part(r.library, outline, whole, clip);
            }));
        if (g->width == 0 || g->rows == 0) return nullptr;
        keep_locked(r, *g, true);
        parts.emplace(part_key, g);
        return g;
    }

    void drop_bitmaps_locked(Registry& r) {
        drop_parts_locked(r);
        bitmaps.clear();
        r.bitmap_bytes -= bitmap_bytes;
        bitmap_bytes = 0;
    }

    void drop_parts_locked(Registry& r) {
        parts.clear();
        r.part_bytes -= part_bytes;
        r.bitmap_bytes -= part_bytes;
        part_bytes = 0;
    }

    struct Placed {
        FT_UInt glyph;
        int x;  // glyph origin in whole pixels right of the text's origin
        int y;  // and above the baseline (marks)
        const GlyphMetrics* m;
    };

    // Lays out the text; returns the end of the advance in whole pixels.
    int layout_locked(Registry& r, std::string_view utf8, std::vector<Placed>& out) {
        thread_local std::vector<char32_t> cps;
        decode_utf8(utf8, cps);
        out.clear();
        activate_locked();
        if (!file->shapes) return layout_unshaped_locked(cps, out);
        if (!r.shaping) r.shaping = hb_buffer_create();
        hb_buffer_t* buf = r.shaping;
        hb_buffer_reset(buf);
        hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(cps.data()),
                            int(cps.size()), 0, int(cps.size()));
        // A fixed language, so the layout does not follow the process's locale.
        static const hb_language_t kLanguage = hb_language_from_string("und", -1);
        hb_buffer_set_language(buf, kLanguage);
        hb_buffer_guess_segment_properties(buf);
        hb_shape(hb_font_locked(), buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
        out.reserve(n);
        long pen = 0;
        for (unsigned i = 0; i < n; ++i) {
            const GlyphMetrics& m = metrics_locked(info[i].codepoint);
            out.push_back({info[i].codepoint, int(floor64(pen + pos[i].x_offset + 32)),
                           int(floor64(long(pos[i].y_offset) + 32)), &m});
            pen += pos[i].x_advance;
        }
        return int(floor64(pen + 32));
    }

    int layout_unshaped_locked(const std::vector<char32_t>& cps, std::vector<Placed>& out) {
        const bool kern = FT_HAS_KERNING(file->face);
        long pen = 0;
        FT_UInt prev = 0;
        for (char32_t cp : cps) {
            const FT_UInt gi = glyph_index_locked(cp);
            if (kern && prev && gi) {
                FT_Vector k;
                if (FT_Get_Kerning(file->face, prev, gi, FT_KERNING_UNFITTED, &k) == 0) pen += k.x;
            }
            const GlyphMetrics& m = metrics_locked(gi);
            out.push_back({gi, int(floor64(pen + 32)), 0, &m});
            pen += m.advance;
            prev = gi;
        }
        return int(floor64(pen + 32));
    }

    TextBox box_of(const std::vector<Placed>& placed, int pen_end) const {
        if (placed.empty()) return {};
        TextBox b{0, ascender, std::max(0, pen_end), ascender};
        b.left = std::min(0, pen_end);
        for (const Placed& p : placed) {
            if (!p.m->ink) continue;
            b.left = std::min(b.left, p.x + p.m->x0);
            b.right = std::max(b.right, p.x + p.m->x1);
            b.top = std::min(b.top, ascender - p.y - p.m->y1);
            b.bottom = std::max(b.bottom, ascender - p.y - p.m->y0);
        }
        return b;
    }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

const std::string& Font::path() const { return impl_->path; }
int Font::size() const { return impl_->size; }

std::shared_ptr<const Font> Font::load(const std::string& path, int size) {
    if (size <= 0) throw std::invalid_argument("raster: font size must be above 0");
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const Registry::Key key{path, size};
    if (auto it = r.by_key.find(key); it != r.by_key.end()) {
        r.lru.splice(r.lru.begin(), r.lru, it->second);
        return it->second->second;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->size = size;
    impl->file = open_face_locked(r, path);
    auto font =
        std::shared_ptr<const Font>(new Font(std::move(impl)), [](const Font* f) { delete f; });
    r.lru.emplace_front(key, font);
    r.by_key[key] = r.lru.begin();
    while (r.lru.size() > kFontCacheEntries) {
        r.by_key.erase(r.lru.back().first);
        r.lru.pop_back();
    }
    return font;
}

TextBox Font::text_box(std::string_view utf8) const {
    if (utf8.empty()) return {};
    thread_local std::vector<Impl::Placed> placed;
    std::lock_guard lock(registry().mutex);
    const int end = impl_->layout_locked(registry(), utf8, placed);
    return impl_->box_of(placed, end);
}

namespace {

// "Over" compositing of one coverage bitmap in a flat colour.
template <int C>
void blend_rows(cv::Mat& px, int ox, int oy, const GlyphBitmap& g, const std::uint8_t col[3]) {
    const int xa = std::max(0, -ox), ya = std::max(0, -oy);
    const int xb = std::min(g.width, px.cols - ox), yb = std::min(g.rows, px.rows - oy);
    std::uint8_t solid[4] = {col[0], col[1], col[2], 255};
    const int n = xb - xa;
    if (n <= 0) return;
    for (int y = ya; y < yb; ++y) {
        // Both rows start at the first visible column: a pointer left of the
        // canvas (a glyph cut off at the left edge) would not be valid C++.
        const std::uint8_t* s = g.coverage.data() + size_t(y) * size_t(g.width) + xa;
        std::uint8_t* d = px.ptr<std::uint8_t>(oy + y) + size_t(C) * size_t(ox + xa);
        for (int x = 0; x < n; ++x) {
            // Glyph bitmaps are mostly empty or solid: take 8 at a time.
            if (x + 8 <= n) {
                std::uint64_t run;
                std::memcpy(&run, s + x, 8);
                if (run == 0) {
                    x += 7;
                    continue;
                }
                if (run == ~std::uint64_t(0)) {
                    for (int k = 0; k < 8; ++k) std::memcpy(d + C * (x + k), solid, C);
                    x += 7;
                    continue;
                }
            }
            const unsigned a = s[x];
            if (a == 0) continue;
            std::uint8_t* p = d + C * x;
            if (a == 255) {
                std::memcpy(p, solid, C);
                continue;
            }
            const unsigned inv = 255 - a;
            if (C == 3 || p[C - 1] == 255) {
                for (int k = 0; k < 3; ++k)
                    p[k] = std::uint8_t((col[k] * a + p[k] * inv + 127) / 255);
                continue;
            }
            const unsigned da = p[C - 1];
            if (da == 0) {
                std::memcpy(p, solid, C);
                p[C - 1] = std::uint8_t(a);
                continue;
            }
            // Straight alpha: out = (C·a·255 + D·da·(255 − a)) / (a·255 + da·(255 − a)).
            const unsigned wd = da * inv;
            const unsigned wa = a * 255 + wd;
            for (int k = 0; k < 3; ++k)
                p[k] = std::uint8_t((col[k] * a * 255 + p[k] * wd + wa / 2) / wa);
            p[C - 1] = std::uint8_t((wa + 127) / 255);
        }
    }
}

void blend(Image& canvas, int ox, int oy, const GlyphBitmap& g, Color c) {
    const std::uint8_t col[3] = {std::uint8_t(std::clamp(c.r, 0, 255)),
                                 std::uint8_t(std::clamp(c.g, 0, 255)),
                                 std::uint8_t(std::clamp(c.b, 0, 255))};
    if (canvas.channels() == 4) {
        blend_rows<4>(canvas.pixels(), ox, oy, g, col);
    } else {
        blend_rows<3>(canvas.pixels(), ox, oy, g, col);
    }
}

void check_text_canvas(const Image& canvas, int stroke_width) {
    if (canvas.mode() == Mode::L)
        throw std::invalid_argument("raster: text needs an RGB or RGBA canvas");
    if (stroke_width < 0) throw std::invalid_argument("raster: negative outline width");
    if (stroke_width > 0xFFFF) throw std::invalid_argument("raster: outline width too large");
}

// Draws laid-out glyphs with the text's origin at (x, y) of the canvas.
void draw_placed(Image& canvas, int x, int y, const std::vector<Font::Impl::Placed>& placed,
                 Font::Impl& impl, Color fill, Color stroke, int stroke_width) {
    struct Job {
        int x, y;
        std::shared_ptr<const GlyphBitmap> fill, stroke;
    };
    std::vector<Job> jobs;
    const cv::Size size(canvas.width(), canvas.height());
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        jobs.reserve(placed.size());
        for (const auto& p : placed) {
            if (!p.m->ink) continue;
            // In 64 bits: a glyph far along a very long line is simply off the canvas.
            const long long gx = static_cast<long long>(x) + p.x;
            const long long gy = static_cast<long long>(y) + impl.ascender - p.y;
            const long long reach = std::max(p.m->x1 - p.m->x0, p.m->y1 - p.m->y0) +
                                    3LL * stroke_width + 4 + std::abs(p.m->x0) + std::abs(p.m->y1);
            if (gx + reach < 0 || gy + reach < 0 || gx - reach > size.width ||
                gy - reach > size.height)
                continue;
            Job j{int(gx), int(gy),
                  impl.bitmap_on_locked(r, p.glyph, 0, *p.m, int(gx), int(gy), size), nullptr};
            if (stroke_width > 0)
                j.stroke =
                    impl.bitmap_on_locked(r, p.glyph, stroke_width, *p.m, int(gx), int(gy), size);
            if (j.fill || j.stroke) jobs.push_back(std::move(j));
        }
    }
    // Outlines of all glyphs first, so no outline covers a neighbour's fill.
    for (const Job& j : jobs)
        if (j.stroke) blend(canvas, j.x + j.stroke->left, j.y - j.stroke->top, *j.stroke, stroke);
    for (const Job& j : jobs)
        if (j.fill) blend(canvas, j.x + j.fill->left, j.y - j.fill->top, *j.fill, fill);
}

}  // namespace

void draw_text(Image& canvas, int x, int y, std::string_view utf8, const Font& font, Color fill,
               Color stroke, int stroke_width) {
    check_text_canvas(canvas, stroke_width);
    if (utf8.empty() || canvas.empty()) return;
    thread_local std::vector<Font::Impl::Placed> placed;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        font.impl_->layout_locked(r, utf8, placed);
    }
    draw_placed(canvas, x, y, placed, *font.impl_, fill, stroke, stroke_width);
}

struct TextLayout::Impl {
    std::shared_ptr<const Font> font;
    std::vector<Font::Impl::Placed> placed;
    Color fill, stroke;
    int stroke_width = 0;
};

TextLayout::TextLayout(const std::string& font_path, int font_size, std::string_view utf8,
                       Color fill, Color stroke, int stroke_width)
    : impl_(std::make_unique<Impl>()) {
    impl_->font = Font::load(font_path, font_size);
    impl_->fill = fill;
    impl_->stroke = stroke;
    impl_->stroke_width = stroke_width;
    if (utf8.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Font::Impl& f = *impl_->font->impl_;
    const int end = f.layout_locked(r, utf8, impl_->placed);
    const TextBox box = f.box_of(impl_->placed, end);
    width_ = box.left + box.right;
    height_ = box.top + box.bottom;
}

TextLayout::~TextLayout() = default;
TextLayout::TextLayout(TextLayout&&) noexcept = default;
TextLayout& TextLayout::operator=(TextLayout&&) noexcept = default;

cv::Rect TextLayout::canvas() const {
    if (width_ <= 0 || height_ <= 0) return {};
    return {0, 0, width_, height_};
}

Image TextLayout::draw(const cv::Rect& window) const {
    const cv::Rect part = window & canvas();
    if (part.empty()) return Image::new_rgba(0, 0);
    Image out = Image::new_rgba(part.width, part.height);
    check_text_canvas(out, impl_->stroke_width);
    draw_placed(out, -part.x, -part.y, impl_->placed, *impl_->font->impl_, impl_->fill,
                impl_->stroke, impl_->stroke_width);
    return out;
}

bool TextLayout::opaque() const {
    const cv::Rect whole = canvas();
    if (whole.empty()) return false;
    // A clear pixel anywhere settles it; the canvas's first row lies above
    // the ink of almost every text, so look there first, then strip by strip.
    constexpr int kStrip = 64;
    auto all_opaque = [](const Image& part) {
        const cv::Mat& px = part.pixels();
        for (int y = 0; y < px.rows; ++y) {
            const std::uint8_t* p = px.ptr<std::uint8_t>(y);
            for (int x = 0; x < px.cols; ++x)
                if (p[4 * x + 3] != 255) return false;
        }
        return true;
    };
    if (!all_opaque(draw(cv::Rect(0, 0, std::min(whole.width, 4096), 1)))) return false;
    for (int y = 0; y < whole.height; y += kStrip)
        for (int x = 0; x < whole.width; x += 4096)
            if (!all_opaque(draw(cv::Rect(x, y, 4096, kStrip)))) return false;
    return true;
}

TextImage text_image(const std::string& font_path, int font_size, std::string_view utf8,
                     Color fill, Color stroke, int stroke_width) {
    const TextLayout layout(font_path, font_size, utf8, fill, stroke, stroke_width);
    TextImage t{Image(), layout.width(), layout.height()};
    if (t.width > 0 && t.height > 0) t.image = layout.draw(layout.canvas());
    return t;
}

bool fits_frame(cv::Size size, cv::Size frame) {
    return std::int64_t(size.width) * size.height <= std::int64_t(frame.width) * frame.height;
}

}  // namespace raster
