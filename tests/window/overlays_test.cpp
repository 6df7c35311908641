// Overlay sizes, automatic fitting, the reminder text, outline, colours and
// the font list, through the window's buttons and injected dialogs.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "frames.h"
#include "module/movablepixmapitem.h"
#include "support.h"

namespace {

// Builds a window from injected seams, drives it with mouse clicks, typed text and direct writes
// to its fields, then checks those fields, the style sheets and the preview scene. Dialog answers
// and a test's own adjustments go into the seams before the window is made; answers can still
// change later because the seams read them through shared pointers. Whether something was redrawn
// is judged by comparing lists of item pointers, so a new list means new items even if they look
// the same. The font tests also put files in a temporary folder and choose the operating system
// that the window sees.
struct Overlays {
    test::WindowEnvironment env;
    test::Dialogs dialogs;
    // Declared last, so the window is destroyed first, while the environment and the dialog
    // answers still exist.
    std::unique_ptr<MyWidget> w;
    explicit Overlays(const std::function<void(MyWidget::Seams&)>& adjust = {}) {
        dialogs.install(env.seams);
        // Runs after the dialogs are installed, so a test may replace one of them, and before
        // make(), so the window is built with the final seams.
        if (adjust) adjust(env.seams);
        w = env.make();
    }
    void press(QPushButton* button, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::mouseClick(button, Qt::LeftButton);
    }
    // The lowest item comes first, so last() is the one drawn on top. The list holds pointers
    // owned by the scene; comparing two lists compares addresses, not pictures.
    QList<QGraphicsItem*> preview() const { return w->scene_preview->items(Qt::AscendingOrder); }
};

// Pointers to members let one table name both the button to press and the field it should change,
// whichever window the case runs on.
struct StepCase {
    const char* name;
    QPushButton* MyWidget::*button;
    int MyWidget::*field;
    int start;
    int presses;
    int expected;
};

// A step down is taken only if the result is at least 8; otherwise the size stays and is not
// clamped. So 11 goes to 8, but 10 stays 10 because 7 would be too small.
TEST(SizeSteps, TextSizesStepByThreeDownToTheFloor) {
    // The press counts land exactly on the limits: 80 - 24 * 3 = 8 and 50 - 14 * 3 = 8. With 30
    // presses the last six change nothing. Upwards, 80 + 40 * 3 = 200.
    const StepCase cases[] = {
        {"countdown 80 to 8", &MyWidget::pushButton_time_text2, &MyWidget::time_text_font_size, 80, 24, 8},
        {"countdown stays at 8", &MyWidget::pushButton_time_text2, &MyWidget::time_text_font_size, 80, 30, 8},
        {"reminder 50 to 8", &MyWidget::pushButton_explanation2, &MyWidget::explanation_font_size, 50, 14, 8},
        {"10 stays", &MyWidget::pushButton_time_text2, &MyWidget::time_text_font_size, 10, 1, 10},
        {"11 to 8", &MyWidget::pushButton_explanation2, &MyWidget::explanation_font_size, 11, 1, 8},
        {"12 to 9", &MyWidget::pushButton_time_text2, &MyWidget::time_text_font_size, 12, 1, 9},
        {"up by three", &MyWidget::pushButton_time_text1, &MyWidget::time_text_font_size, 80, 40, 200},
        {"far beyond the output", &MyWidget::pushButton_time_text1, &MyWidget::time_text_font_size, 2000, 1, 2003},
        {"reminder up", &MyWidget::pushButton_explanation1, &MyWidget::explanation_font_size, 50, 2, 56},
    };
    Overlays o;
    o.w->lineEdit_Countdown_text->setText(QStringLiteral("提醒"));
    // All cases share one window. Each writes its own start size first, so none depends on where
    // the one before it ended.
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        (*o.w).*c.field = c.start;
        o.press((*o.w).*c.button, c.presses);
        EXPECT_EQ((*o.w).*c.field, c.expected);
    }
}

// Up only as far as automatic fitting goes, so that every size the window
// holds loads again from its settings file. The texts are empty here, so
// that the thousands of steps stay quick.
TEST(SizeSteps, TextSizesStopAtTheLargestFittedSize) {
    // From 8993 two presses give 8996 and 8999, and the third is refused. From 8997 a step would
    // give 9000, so the size stays at 8997 rather than being raised to 8999.
    const StepCase cases[] = {
        {"countdown up to it", &MyWidget::pushButton_time_text1, &MyWidget::time_text_font_size, 8993, 3, 8999},
        {"countdown stays", &MyWidget::pushButton_time_text1, &MyWidget::time_text_font_size, 8999, 2, 8999},
        {"reminder one step short", &MyWidget::pushButton_explanation1, &MyWidget::explanation_font_size, 8997, 2, 8997},
    };
    Overlays o;
    // A new window has no reminder, so emptying the countdown is enough to leave nothing to draw
    // at these sizes.
    o.w->time_text = QString();
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        (*o.w).*c.field = c.start;
        o.press((*o.w).*c.button, c.presses);
        EXPECT_EQ((*o.w).*c.field, c.expected);
    }
}

TEST(SizeSteps, EveryTextStepRedrawsThePreviewEvenAtTheFloor) {
    Overlays o;
    o.w->time_text_font_size = 8;
    // Writing the field alone draws nothing new. Drawing here makes the later difference the work
    // of the button press and not of the changed size.
    o.w->show_images();
    const QList<QGraphicsItem*> before = o.preview();
    o.press(o.w->pushButton_time_text2);
    EXPECT_EQ(o.w->time_text_font_size, 8);
    EXPECT_NE(o.preview(), before);  // new items
    // The inset steps redraw nothing.
    const QList<QGraphicsItem*> now = o.preview();
    // The inset buttons change a factor that the preview does not show, so the very same items
    // must still be there.
    o.press(o.w->pushButton_merge1);
    EXPECT_EQ(o.preview(), now);
}

// The values are compared exactly, so the test fixes the rounding of repeated steps too. Computing
// the factor in another way, for instance from a count of steps, could change the last digits and
// fail here.
TEST(SizeSteps, InsetFactorStepsInFloatingPoint) {
    Overlays o;
    o.press(o.w->pushButton_merge2, 28);
    EXPECT_EQ(o.w->video_device_image_size, 0.019999999999999858);
    // The factor is now a little below 0.02, and further presses must leave it untouched, without
    // rounding it to 0.02.
    o.press(o.w->pushButton_merge2, 3);
    EXPECT_EQ(o.w->video_device_image_size, 0.019999999999999858);
    // Exactly 0.02 is also too small to step down from, so the limit holds on both sides of the
    // rounding error.
    o.w->video_device_image_size = 0.02;
    o.press(o.w->pushButton_merge2);
    EXPECT_EQ(o.w->video_device_image_size, 0.02);
    o.press(o.w->pushButton_merge1);
    // Written as a sum so that it rounds just as one step up does.
    EXPECT_EQ(o.w->video_device_image_size, 0.02 + 0.01);
}

// The peak resident memory of this process so far (VmHWM), in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // Without a readable status file or the line in it, the result is -1, which the caller rejects
    // before measuring.
    return -1;
}

// Texts at the largest sizes the window holds: each preview item holds no
// more than the scene shows, and drawing them costs no more than a frame
// would. Made whole, the first took gigabytes.
TEST(SizeSteps, HugeTextsHoldOnlyWhatTheSceneShows) {
    // Each case brings a fresh window into one extreme state; the checks on the preview are then
    // the same for all.
    struct Case {
        const char* name;
        std::function<void(Overlays&)> make;
    };
    const QString longest(32767, QChar(0x8BF7));  // as long as the line edit takes
    const Case cases[] = {
        {"countdown at 8999 with outline, by its button",
         [](Overlays& o) {
             o.w->stroke_width = 12;
             // One step below the limit, so that a single press both reaches 8999 and redraws with
             // the fields set above.
             o.w->time_text_font_size = 8996;
             o.press(o.w->pushButton_time_text1);
             ASSERT_EQ(o.w->time_text_font_size, 8999);
         }},
        {"the longest reminder",
         [&](Overlays& o) { o.w->lineEdit_Countdown_text->setText(longest); }},
        {"the longest reminder at 8999",
         [&](Overlays& o) {
             o.w->lineEdit_Countdown_text->setText(longest);
             o.w->explanation_font_size = 8996;
             o.press(o.w->pushButton_explanation1);
             ASSERT_EQ(o.w->explanation_font_size, 8999);
         }},
        {"the longest reminder, fitted",
         [&](Overlays& o) {
             // The text is set before fitting is switched on, so the fit has to find a size for
             // the full length.
             o.w->lineEdit_Countdown_text->setText(longest);
             QTest::mouseClick(o.w->checkBox_auto, Qt::LeftButton);
             ASSERT_EQ(o.w->open_auto_scaling, QStringLiteral("on"));
         }},
    };
    // Read once, before any window is made. The peak never falls, so the final difference covers
    // all the cases together.
    const long before = peak_kib();
    ASSERT_GT(before, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Overlays o([](MyWidget::Seams& seams) {
            // Only the preview: no output worker draws these texts.
            seams.camera_opener = [](int, int, int,
                                     vcam::PixelFormat) -> std::unique_ptr<vcam::Camera> {
                throw std::runtime_error("no camera");
            };
        });
        c.make(o);
        // Rounded up, plus one pixel of allowance: a scene 300.5 wide permits a pixmap of 302.
        const QSize scene(int(std::ceil(o.w->scene_preview_size->first)) + 1,
                          int(std::ceil(o.w->scene_preview_size->second)) + 1);
        const QList<QGraphicsItem*> items = o.preview();
        // Two items without a reminder, three with one. A wrong count ends the test here, before
        // last() is used on the list.
        ASSERT_EQ(items.size(), o.w->explanation ? 3 : 2);
        for (QGraphicsItem* item : items) {
            // The cast is not checked at run time; it relies on the preview holding only pixmap
            // items.
            const QPixmap p = static_cast<QGraphicsPixmapItem*>(item)->pixmap();
            EXPECT_LE(p.width(), scene.width());
            EXPECT_LE(p.height(), scene.height());
        }
        // An empty pixmap would pass both size limits, so this makes sure that cutting the text to
        // the scene left something to draw.
        EXPECT_FALSE(static_cast<QGraphicsPixmapItem*>(items.last())->pixmap().isNull())
            << "the text over the scene is drawn";
    }
    // 300 * 1024 KiB is 300 MiB.
    EXPECT_LT(peak_kib() - before, 300 * 1024) << "peak resident memory grew (KiB)";
}

TEST(AutomaticFitting, SwitchDisablesTheTextSizeButtonsAndFits) {
    Overlays o;
    QPushButton* buttons[] = {o.w->pushButton_time_text1, o.w->pushButton_time_text2,
                              o.w->pushButton_explanation1, o.w->pushButton_explanation2};
    // The buttons have no style of their own until the switch is first used; afterwards they carry
    // a grey or a black one.
    for (QPushButton* b : buttons) EXPECT_TRUE(b->styleSheet().isEmpty());
    QTest::mouseClick(o.w->checkBox_auto, Qt::LeftButton);
    EXPECT_EQ(o.w->open_auto_scaling, QStringLiteral("on"));
    for (QPushButton* b : buttons) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_EQ(b->styleSheet(), QStringLiteral("color: gray;font-size: 15px"));
    }
    // Fitting concerns the texts only, so the inset buttons stay usable and unstyled.
    EXPECT_TRUE(o.w->pushButton_merge1->isEnabled());
    EXPECT_TRUE(o.w->pushButton_merge1->styleSheet().isEmpty());
    const int fitted = o.w->time_text_font_size;
    // Shows that the click itself ran the fit, without waiting for a size button.
    EXPECT_NE(fitted, 80);

    // Enabled anyway (settings loaded with fitting on): the step is replaced
    // by the fit at once.
    o.w->pushButton_time_text1->setEnabled(true);
    // A plain step would leave fitted + 3; with fitting on, the fitted size has to win.
    o.press(o.w->pushButton_time_text1);
    EXPECT_EQ(o.w->time_text_font_size, fitted);

    QTest::mouseClick(o.w->checkBox_auto, Qt::LeftButton);
    EXPECT_EQ(o.w->open_auto_scaling, QStringLiteral("off"));
    for (QPushButton* b : buttons) {
        EXPECT_TRUE(b->isEnabled());
        // Switching off sets an explicit black style and does not return to the empty one from the
        // start.
        EXPECT_EQ(b->styleSheet(), QStringLiteral("color: black;font-size: 15px"));
    }
}

TEST(ReminderText, EditSetsTheTextOrNone) {
    Overlays o;
    o.w->lineEdit_Countdown_text->setText(QStringLiteral("  "));
    // Blanks count as a text: nothing is trimmed, and the reminder gets its own item in the
    // preview.
    EXPECT_EQ(o.w->explanation, std::optional<QString>(QStringLiteral("  ")));
    EXPECT_EQ(o.preview().size(), 3);
    o.w->lineEdit_Countdown_text->clear();
    // An emptied line means no reminder at all, not an empty one, and its item leaves the preview.
    EXPECT_FALSE(o.w->explanation.has_value());
    EXPECT_EQ(o.preview().size(), 2);

    // The other direction: setting the reminder from code also fills the line edit, and nullopt
    // empties it, so the two agree whichever side changes.
    o.w->set_explanation(QStringLiteral("开会"));
    EXPECT_EQ(o.w->lineEdit_Countdown_text->text(), QStringLiteral("开会"));
    EXPECT_EQ(o.w->explanation, std::optional<QString>(QStringLiteral("开会")));
    o.w->set_explanation(std::nullopt);
    EXPECT_TRUE(o.w->lineEdit_Countdown_text->text().isEmpty());
    EXPECT_FALSE(o.w->explanation.has_value());
}

TEST(Outline, OnOffSequence) {
    Overlays o;
    EXPECT_FALSE(o.w->pushButton_Stroke->isEnabled());
    EXPECT_FALSE(o.w->spinBox_Stroke->isEnabled());
    // Off: the width box and the colour button do nothing, also from code.
    o.w->spinBox_Stroke->setValue(4);
    // setValue() reports a change even on a disabled box, so the window itself has to ignore the
    // width while the outline is off.
    EXPECT_EQ(o.w->stroke_width, 0);
    o.w->select_stroke_color();
    // The dialog was not even opened, which the unchanged colour alone would not show.
    EXPECT_EQ(*o.dialogs.color_calls, 0);
    // Brings the box back in line with the width of 0 before the outline is switched on.
    o.w->spinBox_Stroke->setValue(0);

    QTest::mouseClick(o.w->checkBox_Stroke, Qt::LeftButton);
    EXPECT_EQ(o.w->open_stroke, QStringLiteral("on"));
    EXPECT_TRUE(o.w->pushButton_Stroke->isEnabled());
    EXPECT_TRUE(o.w->spinBox_Stroke->isEnabled());
    // Switching on only unlocks the controls; the outline gets a width when the box changes.
    EXPECT_EQ(o.w->stroke_width, 0);
    o.w->spinBox_Stroke->setValue(5);
    EXPECT_EQ(o.w->stroke_width, 5);
    // The samples have no scene until something draws them; here the new width did. The scene
    // pointer is needed further down, so a missing one ends the test.
    ASSERT_NE(o.w->graphicsView_text_1->scene(), nullptr);  // samples drawn
    *o.dialogs.color = QColor(255, 128, 0);
    QTest::mouseClick(o.w->pushButton_Stroke, Qt::LeftButton);
    EXPECT_EQ(o.w->stroke_fill_color, (raster::Color{255, 128, 0}));
    EXPECT_EQ(o.w->pushButton_Stroke->styleSheet(), QStringLiteral("font-size: 16px;color: #ff8000"));

    // Taken after the last colour change, so any difference found later would come from switching
    // the outline off.
    const QList<QGraphicsItem*> preview = o.preview();
    QGraphicsScene* sample = o.w->graphicsView_text_1->scene();
    QTest::mouseClick(o.w->checkBox_Stroke, Qt::LeftButton);
    EXPECT_EQ(o.w->open_stroke, QStringLiteral("off"));
    EXPECT_FALSE(o.w->pushButton_Stroke->isEnabled());
    EXPECT_FALSE(o.w->spinBox_Stroke->isEnabled());
    // Switching off forgets the width and the colour as well, so the next switching on starts from
    // 0 and black.
    EXPECT_EQ(o.w->stroke_width, 0);
    EXPECT_EQ(o.w->spinBox_Stroke->value(), 0);
    EXPECT_EQ(o.w->stroke_fill_color, (raster::Color{0, 0, 0}));
    EXPECT_EQ(o.w->pushButton_Stroke->styleSheet(), QStringLiteral("font-size: 16px;color: #000000"));
    // No redraw of the preview or the samples.
    EXPECT_EQ(o.preview(), preview);
    EXPECT_EQ(o.w->graphicsView_text_1->scene(), sample);
}

TEST(Colours, CancelledDialogsChangeNothing) {
    Overlays o;
    // The outline must be on, or its colour button would be disabled and only two of the three
    // dialogs would open.
    QTest::mouseClick(o.w->checkBox_Stroke, Qt::LeftButton);
    const QList<QGraphicsItem*> preview = o.preview();
    *o.dialogs.color = QColor();  // cancelled
    QTest::mouseClick(o.w->pushButton_Stroke, Qt::LeftButton);
    QTest::mouseClick(o.w->pushButton_starting_color, Qt::LeftButton);
    QTest::mouseClick(o.w->pushButton_end_color, Qt::LeftButton);
    // All three dialogs did open, so the unchanged colours below come from the invalid QColor and
    // not from dead buttons.
    EXPECT_EQ(*o.dialogs.color_calls, 3);
    EXPECT_EQ(o.w->stroke_fill_color, (raster::Color{0, 0, 0}));
    EXPECT_EQ(o.w->start_color_array, (raster::Color{0, 0, 255}));
    EXPECT_EQ(o.w->end_color_array, (raster::Color{255, 0, 0}));
    EXPECT_TRUE(o.w->pushButton_Stroke->styleSheet().isEmpty());
    EXPECT_EQ(o.preview(), preview);
    // Even the samples were not drawn, so a cancelled dialog ends before any drawing.
    EXPECT_EQ(o.w->graphicsView_text_1->scene(), nullptr);
    EXPECT_EQ(o.w->graphicsView_text_2->scene(), nullptr);
}

// Pixels of a sample that are this colour.
int sample_pixels(QGraphicsView* view, QColor colour) {
    // -1 tells a missing or unexpected scene apart from a sample with no pixel of the colour; both
    // fail a check for more than 20.
    if (!view->scene() || view->scene()->items().size() != 1) return -1;
    const QImage image =
        static_cast<QGraphicsPixmapItem*>(view->scene()->items().front())->pixmap().toImage();
    int n = 0;
    // QColor::rgb() always reports full opacity, so the alpha is checked separately.
    // Half-transparent pixels at the edges of the letters are therefore not counted.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb() && qAlpha(image.pixel(x, y)) == 255) ++n;
    return n;
}

TEST(Colours, GradientColoursRedrawTheirSamples) {
    Overlays o;
    const QList<QGraphicsItem*> preview = o.preview();
    *o.dialogs.color = QColor(0, 200, 0);
    QTest::mouseClick(o.w->pushButton_end_color, Qt::LeftButton);
    EXPECT_EQ(o.w->end_color_array, (raster::Color{0, 200, 0}));
    EXPECT_GT(sample_pixels(o.w->graphicsView_text_2, QColor(0, 200, 0)), 20);
    // One choice of colour draws both samples, so the first one appears too, still in the starting
    // blue.
    EXPECT_GT(sample_pixels(o.w->graphicsView_text_1, QColor(0, 0, 255)), 20);
    EXPECT_EQ(o.preview(), preview);  // the end colour is not in the preview

    *o.dialogs.color = QColor(200, 0, 200);
    QTest::mouseClick(o.w->pushButton_starting_color, Qt::LeftButton);
    EXPECT_EQ(o.w->start_color_array, (raster::Color{200, 0, 200}));
    EXPECT_GT(sample_pixels(o.w->graphicsView_text_1, QColor(200, 0, 200)), 20);
    EXPECT_NE(o.preview(), preview);
    const QList<QGraphicsItem*> redrawn = o.preview();
    ASSERT_EQ(redrawn.size(), 2);
    // The countdown is the upper of the two items. One pixel of exactly the new colour is enough
    // to show that it was drawn with it.
    const QImage countdown = static_cast<QGraphicsPixmapItem*>(redrawn[1])->pixmap().toImage();
    bool start_colour = false;
    for (int y = 0; y < countdown.height() && !start_colour; ++y)
        for (int x = 0; x < countdown.width(); ++x)
            if (countdown.pixelColor(x, y) == QColor(200, 0, 200)) start_colour = true;
    EXPECT_TRUE(start_colour);
}

// The font folder rules with an injected system and folders of the test.
struct FontFolders {
    QTemporaryDir dir;
    void file(const QString& folder, const QString& name) {
        // mkpath() also succeeds if the folder exists, so several files can go into one folder.
        // They stay empty, since these tests only look at names.
        QDir().mkpath(folder);
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void folder(const QString& path) { QDir().mkpath(path); }
};

// Sorted, so the comparisons do not depend on the order in which a folder is listed.
QStringList listed(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text());
    std::sort(out.begin(), out.end());
    return out;
}

// Only the last three letters count, so Cttf is taken without a dot and A.TTF despite its
// capitals. B.ttc has another ending, and D.ttf is a folder, not a file.
TEST(FontList, WindowsTakesFilesEndingInTtfWhateverTheCase) {
    FontFolders f;
    const QString root = f.dir.filePath(QStringLiteral("root"));
    // On this system the backslash is part of the folder's name.
    const QString fonts = root + QStringLiteral("\\fonts");
    f.file(fonts, QStringLiteral("A.TTF"));
    f.file(fonts, QStringLiteral("B.ttc"));
    f.file(fonts, QStringLiteral("Cttf"));
    f.folder(fonts + QStringLiteral("/D.ttf"));
    Overlays o([&](MyWidget::Seams& s) {
        s.os = [] { return std::optional<QString>(QStringLiteral("windows")); };
        s.environment = [root](const char* name) -> std::optional<QString> {
            // Only this variable is answered, so the font folder can be found in no other way.
            if (QByteArray(name) == "SystemRoot") return root;
            return std::nullopt;
        };
    });
    QTest::mouseClick(o.w->pushButton_font, Qt::LeftButton);
    const QString sep = QDir::separator();
    EXPECT_EQ(listed(o.w->listWidget_fonts),
              (QStringList{fonts + sep + QStringLiteral("A.TTF"), fonts + sep + QStringLiteral("Cttf")}));
}

TEST(FontList, WindowsWithoutTheFolderOrVariableKeepsTheList) {
    FontFolders f;
    // Shared with the seam, so the test can change the variable after the window has been made.
    auto root = std::make_shared<std::optional<QString>>();
    Overlays o([&](MyWidget::Seams& s) {
        s.os = [] { return std::optional<QString>(QStringLiteral("windows")); };
        s.environment = [root](const char*) { return *root; };
    });
    o.w->listWidget_fonts->addItem(QStringLiteral("kept"));
    QTest::mouseClick(o.w->pushButton_font, Qt::LeftButton);  // no SystemRoot
    EXPECT_EQ(listed(o.w->listWidget_fonts), QStringList{QStringLiteral("kept")});
    *root = f.dir.filePath(QStringLiteral("missing"));
    // Captured around this click only, so the message found must come from the failed listing.
    testing::internal::CaptureStderr();
    QTest::mouseClick(o.w->pushButton_font, Qt::LeftButton);  // the listing fails
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("open_font_dialog"), std::string::npos);
    // The old entry survives the failure; the user is not left with an empty list.
    EXPECT_EQ(listed(o.w->listWidget_fonts), QStringList{QStringLiteral("kept")});
}

// Unlike on Windows, the case of the ending matters, so E.TTF is left out. I.ttc has the wrong
// ending, the folder H.ttf is taken by its name, and the missing folder is passed over without
// stopping the search.
TEST(FontList, MacosTakesTtfAndOtfAsWrittenFromTheFoldersThatExist) {
    FontFolders f;
    const QString one = f.dir.filePath(QStringLiteral("one"));
    const QString missing = f.dir.filePath(QStringLiteral("missing"));
    const QString two = f.dir.filePath(QStringLiteral("two"));
    f.file(one, QStringLiteral("E.TTF"));
    f.file(one, QStringLiteral("F.otf"));
    f.file(two, QStringLiteral("G.ttf"));
    f.folder(two + QStringLiteral("/H.ttf"));  // not tested for being a file
    f.file(two, QStringLiteral("I.ttc"));
    Overlays o([&](MyWidget::Seams& s) {
        s.os = [] { return std::optional<QString>(QStringLiteral("macos")); };
        s.macos_font_folders = {one, missing, two};
    });
    // A listing that succeeds replaces the old entries, so this one must be gone afterwards.
    o.w->listWidget_fonts->addItem(QStringLiteral("replaced"));
    QTest::mouseClick(o.w->pushButton_font, Qt::LeftButton);
    const QString sep = QDir::separator();
    const QStringList expected{one + sep + QStringLiteral("F.otf"), two + sep + QStringLiteral("G.ttf"),
                               two + sep + QStringLiteral("H.ttf")};
    EXPECT_EQ(listed(o.w->listWidget_fonts), expected);
    // Folder by folder.
    EXPECT_EQ(o.w->listWidget_fonts->item(0)->text(), one + sep + QStringLiteral("F.otf"));
}

TEST(FontList, OtherSystemsLeaveTheList) {
    // The empty optional stands for a system that could not be named; it is treated like one
    // without font folders.
    for (const std::optional<QString>& system :
         {std::optional<QString>(QStringLiteral("linux")), std::optional<QString>()}) {
        Overlays o([&](MyWidget::Seams& s) { s.os = [system] { return system; }; });
        o.w->listWidget_fonts->addItem(QStringLiteral("kept"));
        QTest::mouseClick(o.w->pushButton_font, Qt::LeftButton);
        EXPECT_EQ(listed(o.w->listWidget_fonts), QStringList{QStringLiteral("kept")});
    }
}

TEST(FontList, ChoosingAFontRegistersItAndRedraws) {
    Overlays o;
    const QString font = QStringLiteral(VC_TEST_FONT);
    o.w->listWidget_fonts->addItem(font);
    QListWidgetItem* item = o.w->listWidget_fonts->item(0);
    const QList<QGraphicsItem*> before = o.preview();
    // An item view takes its mouse events in the viewport, and visualItemRect() uses the
    // viewport's coordinates, so the click lands on the entry.
    QTest::mouseClick(o.w->listWidget_fonts->viewport(), Qt::LeftButton, {},
                      o.w->listWidget_fonts->visualItemRect(item).center());
    EXPECT_EQ(o.w->font_file, font);
    // front() needs at least one family, so an empty list ends the test here.
    ASSERT_FALSE(o.w->selected_font.isEmpty());
    EXPECT_EQ(o.w->selected_font.front(), QStringLiteral("DejaVu Sans"));
    EXPECT_NE(o.w->graphicsView_text_1->scene(), nullptr);
    EXPECT_NE(o.w->graphicsView_text_2->scene(), nullptr);
    EXPECT_NE(o.preview(), before);
    const QStringList first = o.w->selected_font;
    o.w->select_list_font(item);  // registered again, the same families
    // Choosing the same file twice must replace the families and not append them a second time.
    EXPECT_EQ(o.w->selected_font, first);

    // A file that is no font: no families; drawing the first sample fails
    // after its view got a new, empty scene.
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.ttf"));
    {
        // The inner block closes the file, so its content is written out before the window reads
        // it.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no font");
    }
    o.w->listWidget_fonts->addItem(junk);
    // Kept to show that the failure at the first sample stops the drawing before the second one is
    // touched.
    QGraphicsScene* second = o.w->graphicsView_text_2->scene();
    testing::internal::CaptureStderr();
    QTest::mouseClick(o.w->listWidget_fonts->viewport(), Qt::LeftButton, {},
                      o.w->listWidget_fonts->visualItemRect(o.w->listWidget_fonts->item(1)).center());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("select_list_font"), std::string::npos);
    // The chosen file and its empty family list are stored before the drawing fails, and they are
    // not rolled back.
    EXPECT_EQ(o.w->font_file, junk);
    EXPECT_TRUE(o.w->selected_font.isEmpty());
    EXPECT_TRUE(o.w->graphicsView_text_1->scene()->items().isEmpty());
    EXPECT_EQ(o.w->graphicsView_text_2->scene(), second);
}

}  // namespace
