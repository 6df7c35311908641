// The control panel form: widget tree, fixed properties, texts and the two
// translation catalogues. Everything runs on the offscreen platform.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsView>
#include <QLayout>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStringList>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <type_traits>
#include <vector>

#include "../support/text_fit.h"
#include "ui_virtual_camera.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// This is 2^24 - 1, the maximum a widget has when no limit was set, so a size test that finds it
// in one direction knows that direction is unlimited.
constexpr int kMax = 16777215;  // QWIDGETSIZE_MAX

// The literals hold Chinese text as UTF-8 bytes. Reading them with fromLatin1, as is done for
// plain ASCII names, would turn each byte of a character into a character of its own and no
// comparison would match.
QString u8(const char* s) { return QString::fromUtf8(s); }
// Asks Qt's meta-object system for the enumerator's own name, so the layout dump shows
// "Expanding/Minimum" and not numbers. A value that is no single enumerator has no key and shows
// as an empty string.
QString policyName(QSizePolicy::Policy p) {
    return QString::fromLatin1(QMetaEnum::fromType<QSizePolicy::Policy>().valueToKey(p));
}

// The member's declared type must be exactly the class the form promises.
template <class Expected, class Actual>
QObject* typed(Actual* p) {
    // Actual is deduced from the declared type of the member, so a label declared as QWidget*
    // stops the build here, although the object behind it would still report QLabel at run time.
    // The class of the created object is a separate check in MembersCarryTheirNamesAndClasses.
    static_assert(std::is_same_v<Expected, Actual>, "member declared with another class");
    return p;
}
// Spacers need a helper of their own because QSpacerItem is not a QObject: typed could not return
// one, and a spacer has no object name or meta-object to ask. Their names therefore come from the
// member names, through the map in spacers.
template <class Expected, class Actual>
QSpacerItem* spacer(Actual* p) {
    static_assert(std::is_same_v<Expected, Actual>, "spacer member declared with another class");
    return p;
}

// Ties a member's object to the spelling of its name and class in the source. The object is
// borrowed from the form and dies with it, while both strings are literals and outlive every form.
struct Member {
    QObject* object;
    const char* name;
    const char* className;
};

// One entry yields the checked pointer and both strings, so they cannot drift apart.
// VC_MEMBER(label, QLabel) becomes Member { typed<QLabel>(ui.label), "label", "QLabel" }. It reads
// a variable called ui, so it works just where one is in scope.
#define VC_MEMBER(m, cls) \
    Member { typed<cls>(ui.m), #m, #cls }

// Every widget and layout member, in order of creation.
std::vector<Member> members(const Ui_Form& ui) {
    // A widget or layout added to the form needs a line here. The tests that walk every member,
    // for names, sizes, fonts, direction and enabled state, take their objects from this list and
    // would otherwise pass it by; the comparison of held names in MembersCarryTheirNamesAndClasses
    // reports the gap.
    return {
        VC_MEMBER(verticalLayout_9, QVBoxLayout),
        VC_MEMBER(horizontalLayout, QHBoxLayout),
        VC_MEMBER(label_title, QLabel),
        VC_MEMBER(comboBox_language, QComboBox),
        VC_MEMBER(tabWidget, QTabWidget),
        VC_MEMBER(tab_1, QWidget),
        VC_MEMBER(verticalLayout_8, QVBoxLayout),
        VC_MEMBER(line_7, QFrame),
        VC_MEMBER(horizontalLayout_14, QHBoxLayout),
        VC_MEMBER(verticalLayout_4, QVBoxLayout),
        VC_MEMBER(label, QLabel),
        VC_MEMBER(graphicsView_1, QGraphicsView),
        VC_MEMBER(verticalLayout_5, QVBoxLayout),
        VC_MEMBER(label_2, QLabel),
        VC_MEMBER(graphicsView_2, QGraphicsView),
        VC_MEMBER(line_8, QFrame),
        VC_MEMBER(horizontalLayout_2, QHBoxLayout),
        VC_MEMBER(label_4, QLabel),
        VC_MEMBER(comboBox_timing_method, QComboBox),
        VC_MEMBER(spinBox_hour, QSpinBox),
        VC_MEMBER(label_hour, QLabel),
        VC_MEMBER(spinBox_minute, QSpinBox),
        VC_MEMBER(label_minute, QLabel),
        VC_MEMBER(spinBox_second, QSpinBox),
        VC_MEMBER(label_second, QLabel),
        VC_MEMBER(pushButton_time_text1, QPushButton),
        VC_MEMBER(pushButton_time_text2, QPushButton),
        VC_MEMBER(checkBox_auto, QCheckBox),
        VC_MEMBER(horizontalLayout_11, QHBoxLayout),
        VC_MEMBER(label_final_text, QLabel),
        VC_MEMBER(checkBox_show_time, QCheckBox),
        VC_MEMBER(checkBox_show_text, QCheckBox),
        VC_MEMBER(lineEdit_final_text, QLineEdit),
        VC_MEMBER(line_10, QFrame),
        VC_MEMBER(horizontalLayout_9, QHBoxLayout),
        VC_MEMBER(label_Countdown_title, QLabel),
        VC_MEMBER(lineEdit_Countdown_text, QLineEdit),
        VC_MEMBER(pushButton_explanation_refresh, QPushButton),
        VC_MEMBER(pushButton_explanation1, QPushButton),
        VC_MEMBER(pushButton_explanation2, QPushButton),
        VC_MEMBER(line_5, QFrame),
        VC_MEMBER(horizontalLayout_12, QHBoxLayout),
        VC_MEMBER(checkBox_merge, QCheckBox),
        VC_MEMBER(pushButton_merge1, QPushButton),
        VC_MEMBER(pushButton_merge2, QPushButton),
        VC_MEMBER(line_11, QFrame),
        VC_MEMBER(horizontalLayout_3, QHBoxLayout),
        VC_MEMBER(pushButton_path, QPushButton),
        VC_MEMBER(pushButton_start, QPushButton),
        VC_MEMBER(pushButton_stop, QPushButton),
        VC_MEMBER(pushButton_close, QPushButton),
        VC_MEMBER(tab_2, QWidget),
        VC_MEMBER(verticalLayout, QVBoxLayout),
        VC_MEMBER(line_9, QFrame),
        VC_MEMBER(horizontalLayout_4, QHBoxLayout),
        VC_MEMBER(pushButton_resolution, QPushButton),
        VC_MEMBER(comboBox_resolution, QComboBox),
        VC_MEMBER(line_2, QFrame),
        VC_MEMBER(horizontalLayout_5, QHBoxLayout),
        VC_MEMBER(checkBox_Stroke, QCheckBox),
        VC_MEMBER(spinBox_Stroke, QSpinBox),
        VC_MEMBER(label_3, QLabel),
        VC_MEMBER(pushButton_Stroke, QPushButton),
        VC_MEMBER(line, QFrame),
        VC_MEMBER(horizontalLayout_6, QHBoxLayout),
        VC_MEMBER(verticalLayout_2, QVBoxLayout),
        VC_MEMBER(pushButton_starting_color, QPushButton),
        VC_MEMBER(graphicsView_text_1, QGraphicsView),
        VC_MEMBER(verticalLayout_3, QVBoxLayout),
        VC_MEMBER(pushButton_end_color, QPushButton),
        VC_MEMBER(graphicsView_text_2, QGraphicsView),
        VC_MEMBER(horizontalLayout_8, QHBoxLayout),
        VC_MEMBER(pushButton_font, QPushButton),
        VC_MEMBER(listWidget_fonts, QListWidget),
        VC_MEMBER(line_3, QFrame),
        VC_MEMBER(tab_3, QWidget),
        VC_MEMBER(verticalLayout_7, QVBoxLayout),
        VC_MEMBER(horizontalLayout_13, QHBoxLayout),
        VC_MEMBER(pushButton_get_dev_list, QPushButton),
        VC_MEMBER(comboBox_dev, QComboBox),
        VC_MEMBER(label_dev_resolution, QLabel),
        VC_MEMBER(comboBox_dev_resolution, QComboBox),
        VC_MEMBER(checkBox_remove_background, QCheckBox),
        VC_MEMBER(horizontalLayout_10, QHBoxLayout),
        VC_MEMBER(pushButton_start_dev, QPushButton),
        VC_MEMBER(pushButton_stop_dev, QPushButton),
        VC_MEMBER(graphicsView_dev, QGraphicsView),
        VC_MEMBER(tab_4, QWidget),
        VC_MEMBER(verticalLayout_6, QVBoxLayout),
        VC_MEMBER(horizontalLayout_7, QHBoxLayout),
        VC_MEMBER(pushButton_save_config, QPushButton),
        VC_MEMBER(pushButton_load_config, QPushButton),
        VC_MEMBER(pushButton_clear_config, QPushButton),
        VC_MEMBER(pushButton_update, QPushButton),
        VC_MEMBER(horizontalLayout_15, QHBoxLayout),
        VC_MEMBER(pushButton_vc_install, QPushButton),
        VC_MEMBER(pushButton_vc_uninstall, QPushButton),
        VC_MEMBER(textBrowser_status, QTextBrowser),
    };
}
#undef VC_MEMBER

// The pair's first type is the base class QLayoutItem, because the map is keyed by that pointer
// type. The spacer converts to it after its declared class has been checked.
#define VC_SPACER(m) \
    std::pair<const QLayoutItem*, QString> { spacer<QSpacerItem>(ui.m), QStringLiteral(#m) }

// Maps the address of a spacer to its member name, which is the one way dumpLayout can name it.
// Two members pointing at the same spacer would share a key, the map would come out one short and
// the total of 110 in MembersCarryTheirNamesAndClasses would not be met.
std::map<const QLayoutItem*, QString> spacers(const Ui_Form& ui) {
    return {
        VC_SPACER(horizontalSpacer_6), VC_SPACER(horizontalSpacer_7),
        VC_SPACER(horizontalSpacer_4), VC_SPACER(horizontalSpacer_2),
        VC_SPACER(horizontalSpacer),   VC_SPACER(horizontalSpacer_18),
        VC_SPACER(horizontalSpacer_3), VC_SPACER(horizontalSpacer_16),
        VC_SPACER(verticalSpacer_2),   VC_SPACER(horizontalSpacer_19),
        VC_SPACER(horizontalSpacer_5), VC_SPACER(verticalSpacer_3),
    };
}
#undef VC_SPACER

// The layout tree as indented lines: layouts, widgets and spacers in item order,
// the pages of a tab widget under it. A widget whose Qt parent is not the widget
// that owns the layout is flagged, so a slip in parentage shows in the diff.
void dumpLayout(const QLayout* layout, const QWidget* owner, int depth,
                const std::map<const QLayoutItem*, QString>& spacerNames, QStringList& out) {
    // Two spaces per level, so depth 3 starts a line with six. The expected text in
    // LayoutTreeAndPages relies on this width.
    const QString indent(depth * 2, QLatin1Char(' '));
    QString head = indent + layout->objectName();
    // The word is appended for any constraint other than the default one, whichever it is. In the
    // expected tree horizontalLayout_6 alone carries it.
    if (layout->sizeConstraint() != QLayout::SetDefaultConstraint) head += QStringLiteral(" fixed");
    out << head;
    for (int i = 0; i < layout->count(); ++i) {
        // The item stays owned by the layout. Its spacerItem(), layout() and widget() each return
        // null unless the item is of that kind, so one branch of the chain below applies to each
        // item.
        QLayoutItem* item = layout->itemAt(i);
        const QString inner = indent + QStringLiteral("  ");
        if (QSpacerItem* s = item->spacerItem()) {
            // A spacer that no member points to is printed as "?spacer" instead of being left out,
            // so an extra one in the form shows up as a difference in the tree.
            const auto found = spacerNames.find(s);
            const QString name =
                found == spacerNames.end() ? QStringLiteral("?spacer") : found->second;
            // The size printed is the spacer's hint, not the space it takes up on screen, so the
            // text does not depend on the window's size. A hint of 330 by 20 gives
            // "horizontalSpacer_6 330x20 Expanding/Minimum".
            out << inner + QStringLiteral("%1 %2x%3 %4/%5")
                               .arg(name)
                               .arg(s->sizeHint().width())
                               .arg(s->sizeHint().height())
                               .arg(policyName(s->sizePolicy().horizontalPolicy()),
                                    policyName(s->sizePolicy().verticalPolicy()));
        } else if (QLayout* l = item->layout()) {
            // The owner is passed on unchanged: Qt makes widgets in a nested layout children of
            // the widget that carries the outermost layout, not of the nested layout. One level
            // deeper is enough here because the nested layout prints its own name.
            dumpLayout(l, owner, depth + 1, spacerNames, out);
        } else if (QWidget* w = item->widget()) {
            QString line = inner + w->objectName();
            if (w->parentWidget() != owner) line += QStringLiteral(" !parent");
            out << line;
            // The pages of a tab widget are not items of the surrounding layout, so the walk over
            // items would end at the tab widget. They are fetched by index, which also puts their
            // order into the dump.
            if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
                for (int p = 0; p < tabs->count(); ++p) {
                    QWidget* page = tabs->widget(p);
                    out << inner + QStringLiteral("  page %1 %2").arg(p).arg(page->objectName());
                    // The page becomes the new owner, since widgets in its layout must be its
                    // children. The depth rises by three to sit below the page line: for a tab
                    // widget inside a layout of depth 0 the widget is indented by 2, the page by 4
                    // and the page's layout by 6. A page without a layout ends with its own line.
                    if (page->layout())
                        dumpLayout(page->layout(), page, depth + 3, spacerNames, out);
                }
            }
        }
    }
}

// Names of the widgets and layouts that a container holds directly or through
// its layouts; an unnamed one shows as its class.
void collectHeld(const QObject* container, std::set<QString>& out) {
    // Laid-out widgets are children of the container itself, while nested layouts are children of
    // the layout around them. Following layouts and not widgets therefore reaches everything the
    // container holds and leaves out what is inside a spin box or the tab widget.
    for (const QObject* c : container->children()) {
        const bool isLayout = qobject_cast<const QLayout*>(c) != nullptr;
        // Other helper objects can be children too, such as actions, and are passed over; they are
        // no part of the form's list of members.
        if (!isLayout && !c->isWidgetType()) continue;
        // The name goes into a set, so two objects of the same name count once here. That each
        // name is unique is established separately with findChildren.
        out.insert(c->objectName().isEmpty()
                       ? QStringLiteral("<%1>").arg(QLatin1String(c->metaObject()->className()))
                       : c->objectName());
        if (isLayout) collectHeld(c, out);
    }
}

// Records every lookup in the form's context and translates nothing, so the
// form shows its source texts while the test learns exactly what it asked the
// catalogues for. Qt's own widgets look up texts in contexts of their own.
class RecordingTranslator : public QTranslator {
  public:
    // What one call passed in: the text, whether a disambiguation came with it, and the plural
    // number, which is -1 when none was given.
    struct Lookup {
        QString source;
        bool disambiguated;
        int n;
    };
    // The null string returned at the end tells Qt that this translator has no entry, so the
    // search goes on and ends with the source text. An empty but non-null string would count as a
    // translation and blank the form.
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        // Wrapping the pointer in a QByteArray compares the characters. A bare == between two char
        // pointers would compare addresses.
        if (QByteArray(context) == "Form")
            lookups.push_back({QString::fromUtf8(sourceText), disambiguation != nullptr, n});
        return {};
    }
    // No file is loaded into this translator, so the base class would call it empty, although it
    // does take part in lookups.
    bool isEmpty() const override { return false; }
    // Mutable because translate is const in QTranslator and still has to record. The entries stay
    // in call order, which SourceTextsShowWithoutCatalogue compares with the order of textSteps.
    mutable std::vector<Lookup> lookups;
};

// Installs a translator for the scope of a test and takes it away again.
class Installed {
  public:
    // Keeps a reference and no copy, so the translator must outlive the guard. The tests declare
    // the translator first, and since locals are destroyed in reverse, it is taken out of the
    // application before it goes away. Installing does not change texts already set on a form;
    // that takes a call of setupUi or retranslateUi.
    explicit Installed(QTranslator& t) : t_(t) { QCoreApplication::installTranslator(&t_); }
    ~Installed() { QCoreApplication::removeTranslator(&t_); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

  private:
    QTranslator& t_;
};

// The directory macro has to expand to a string literal, because it is joined with the literal
// after it at compile time. The name is plain ASCII, so Latin-1 is enough.
QString catalogue(const char* name) {
    return QStringLiteral(VC_APP_DIR "/language/") + QString::fromLatin1(name);
}

// What retranslateUi sets, in its order. A null source is an empty text set
// without asking the catalogue.
struct TextStep {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // They get the form and the window as arguments, so the same table serves any form that a test
    // creates.
    QString (*read)(const Ui_Form&, const QWidget&);
    const char* source;
};

// Built on the first call and shared by the tests from then on. The order is part of the check:
// SourceTextsShowWithoutCatalogue lines up the non-null sources with the recorded lookups one by
// one, so a new text in the form needs its step at the matching place, not at the end.
const std::vector<TextStep>& textSteps() {
    static const std::vector<TextStep> steps = {
        {"Form", [](const Ui_Form&, const QWidget& f) { return f.windowTitle(); },
         "Virtual Camera (OBS driver included)"},
        {"label_title", [](const Ui_Form& u, const QWidget&) { return u.label_title->text(); },
         "虚拟摄像头"},
        {"comboBox_language[0]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_language->itemText(0); },
         "Chinese(中文简体)"},
        {"comboBox_language[1]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_language->itemText(1); },
         "English"},
        {"label", [](const Ui_Form& u, const QWidget&) { return u.label->text(); }, "预览"},
        {"label_2", [](const Ui_Form& u, const QWidget&) { return u.label_2->text(); }, "输出"},
        {"label_4", [](const Ui_Form& u, const QWidget&) { return u.label_4->text(); },
         "计时方式："},
        {"comboBox_timing_method[0]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_timing_method->itemText(0); },
         "倒计时"},
        {"comboBox_timing_method[1]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_timing_method->itemText(1); },
         "定时"},
        {"comboBox_timing_method placeholder",
         [](const Ui_Form& u, const QWidget&) {
             // Besides this placeholder, the tooltips of checkBox_show_time and checkBox_show_text
             // have a null source. Those steps expect an empty text and add nothing to the
             // expected lookups.
             return u.comboBox_timing_method->placeholderText();
         },
         nullptr},
        {"label_hour", [](const Ui_Form& u, const QWidget&) { return u.label_hour->text(); },
         "小时"},
        {"label_minute", [](const Ui_Form& u, const QWidget&) { return u.label_minute->text(); },
         "分"},
        {"label_second", [](const Ui_Form& u, const QWidget&) { return u.label_second->text(); },
         "秒"},
        {"pushButton_time_text1",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_time_text1->text(); }, "放大"},
        {"pushButton_time_text2",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_time_text2->text(); }, "缩小"},
        {"checkBox_auto tooltip",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_auto->toolTip(); },
         "自动缩放倒计时和提醒文字"},
        {"checkBox_auto", [](const Ui_Form& u, const QWidget&) { return u.checkBox_auto->text(); },
         "自动缩放"},
        {"label_final_text",
         [](const Ui_Form& u, const QWidget&) { return u.label_final_text->text(); },
         "计时结束显示："},
        {"checkBox_show_time tooltip",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_show_time->toolTip(); }, nullptr},
        {"checkBox_show_time",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_show_time->text(); }, "时钟"},
        {"checkBox_show_text tooltip",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_show_text->toolTip(); }, nullptr},
        {"checkBox_show_text",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_show_text->text(); },
         "文本   --->"},
        {"lineEdit_final_text",
         [](const Ui_Form& u, const QWidget&) { return u.lineEdit_final_text->text(); }, "时间到"},
        {"label_Countdown_title tooltip",
         [](const Ui_Form& u, const QWidget&) { return u.label_Countdown_title->toolTip(); },
         "根据流程图将重点环节用文字投到计时器上，提醒演讲者把控流程"},
        {"label_Countdown_title",
         [](const Ui_Form& u, const QWidget&) { return u.label_Countdown_title->text(); },
         "提醒文字："},
        {"pushButton_explanation_refresh tooltip",
         [](const Ui_Form& u, const QWidget&) {
             return u.pushButton_explanation_refresh->toolTip();
         },
         "立刻在虚拟摄像头中显示文字"},
        {"pushButton_explanation_refresh",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_explanation_refresh->text(); },
         "刷新"},
        {"pushButton_explanation1",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_explanation1->text(); },
         "放大"},
        {"pushButton_explanation2",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_explanation2->text(); },
         "缩小"},
        {"checkBox_merge",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_merge->text(); },
         "将视频采集整合到虚拟摄像头"},
        {"pushButton_merge1",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_merge1->text(); }, "放大"},
        {"pushButton_merge2",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_merge2->text(); }, "缩小"},
        {"pushButton_path",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_path->text(); }, "选择图片"},
        {"pushButton_start tooltip",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_start->toolTip(); },
         "重新开始计时"},
        {"pushButton_start",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_start->text(); }, "开始计时"},
        {"pushButton_stop",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_stop->text(); }, "停止计时"},
        {"pushButton_close",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_close->text(); },
         "关闭虚拟摄像头"},
        {"tab_1 title",
         [](const Ui_Form& u, const QWidget&) {
             // The title belongs to the tab widget, not to the page, so it is found through the
             // page's index. A page missing from the tab widget has index -1 and gives an empty
             // title, which fails the comparison. The step comes after the texts on the page
             // because the form sets it after them.
             return u.tabWidget->tabText(u.tabWidget->indexOf(u.tab_1));
         },
         "基础"},
        {"pushButton_resolution",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_resolution->text(); },
         "修改分辨率"},
        {"comboBox_resolution[0]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(0); },
         "960x540"},
        {"comboBox_resolution[1]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(1); },
         "1280x720"},
        {"comboBox_resolution[2]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(2); },
         "1920x1080"},
        {"comboBox_resolution[3]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(3); },
         "2560x1440"},
        {"comboBox_resolution[4]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(4); },
         "540x960"},
        {"comboBox_resolution[5]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(5); },
         "720x1280"},
        {"comboBox_resolution[6]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(6); },
         "1080x1920"},
        {"comboBox_resolution[7]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_resolution->itemText(7); },
         "1440x2560"},
        {"checkBox_Stroke",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_Stroke->text(); }, "文字描边"},
        {"label_3", [](const Ui_Form& u, const QWidget&) { return u.label_3->text(); }, "边宽"},
        {"pushButton_Stroke",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_Stroke->text(); }, "颜色"},
        {"pushButton_starting_color",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_starting_color->text(); },
         "选择起始色"},
        {"pushButton_end_color",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_end_color->text(); },
         "选择终止色"},
        {"pushButton_font",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_font->text(); }, "选择字体"},
        {"tab_2 title",
         [](const Ui_Form& u, const QWidget&) {
             return u.tabWidget->tabText(u.tabWidget->indexOf(u.tab_2));
         },
         "高级"},
        {"pushButton_get_dev_list",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_get_dev_list->text(); },
         "扫描设备"},
        {"label_dev_resolution",
         [](const Ui_Form& u, const QWidget&) { return u.label_dev_resolution->text(); }, "分辨率"},
        {"comboBox_dev_resolution[0]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_dev_resolution->itemText(0); },
         "960x540"},
        {"comboBox_dev_resolution[1]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_dev_resolution->itemText(1); },
         "1280x720"},
        {"comboBox_dev_resolution[2]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_dev_resolution->itemText(2); },
         "1920x1080"},
        {"comboBox_dev_resolution[3]",
         [](const Ui_Form& u, const QWidget&) { return u.comboBox_dev_resolution->itemText(3); },
         "2560x1440"},
        {"checkBox_remove_background",
         [](const Ui_Form& u, const QWidget&) { return u.checkBox_remove_background->text(); },
         "去背景"},
        {"pushButton_start_dev",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_start_dev->text(); }, "启动"},
        {"pushButton_stop_dev",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_stop_dev->text(); }, "停止"},
        {"tab_3 title",
         [](const Ui_Form& u, const QWidget&) {
             return u.tabWidget->tabText(u.tabWidget->indexOf(u.tab_3));
         },
         "视频采集"},
        {"pushButton_save_config",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_save_config->text(); },
         "保存配置"},
        {"pushButton_load_config",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_load_config->text(); },
         "载入配置"},
        {"pushButton_clear_config",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_clear_config->text(); },
         "清除配置"},
        {"pushButton_update",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_update->text(); }, "检查升级"},
        {"pushButton_vc_install",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_vc_install->text(); },
         "安装OBS虚拟摄像头驱动"},
        {"pushButton_vc_uninstall",
         [](const Ui_Form& u, const QWidget&) { return u.pushButton_vc_uninstall->text(); },
         "卸载OBS虚拟摄像头驱动"},
        {"tab_4 title",
         [](const Ui_Form& u, const QWidget&) {
             return u.tabWidget->tabText(u.tabWidget->indexOf(u.tab_4));
         },
         "其他"},
    };
    return steps;
}

// The first four are landscape and the last four are the same sizes turned upright, 960x540
// becoming 540x960. comboBox_resolution uses all eight and comboBox_dev_resolution the first four,
// so the order has to match both lists.
const char* const kResolutions[] = {"960x540", "1280x720", "1920x1080", "2560x1440",
                                    "540x960", "720x1280", "1080x1920", "1440x2560"};

// GoogleTest creates a new fixture object for each test, so every TEST_F starts from an untouched
// form and may change it freely. No translator is installed by the fixture, so the form shows its
// source texts. Tests that need one before setupUi runs use plain TEST and build their own form.
class FormTest : public ::testing::Test {
  protected:
    void SetUp() override { ui.setupUi(&form); }
    QWidget form;
    Ui_Form ui;
};

TEST_F(FormTest, MembersCarryTheirNamesAndClasses) {
    const auto all = members(ui);
    // The lists above hold 98 widgets and layouts and 12 spacers. The total guards the lists
    // themselves against a dropped line; adding a member to the form means raising it.
    ASSERT_EQ(all.size() + spacers(ui).size(), 110u);
    std::set<QString> expected;
    for (const Member& m : all) {
        // An ASSERT, because the lines below dereference the pointer and a null one would crash
        // the test program instead of failing this test.
        ASSERT_NE(m.object, nullptr) << m.name;
        EXPECT_EQ(m.object->objectName(), QString::fromLatin1(m.name));
        // The meta-object belongs to the class that was created, so a subclass would show its own
        // name here even though the declared type passed the compile-time check in typed.
        EXPECT_STREQ(m.object->metaObject()->className(), m.className) << m.name;
        // The insert reports false for a name that is already in the set, which catches a line
        // listed twice. The same set is the expected side of the comparison further down.
        EXPECT_TRUE(expected.insert(QString::fromLatin1(m.name)).second) << m.name;
        // Each name addresses exactly this object under the window.
        const auto found = form.findChildren<QObject*>(QString::fromLatin1(m.name));
        // findChildren searches all levels below the window, so a second object with the same name
        // anywhere, even inside another page, makes the count 2.
        ASSERT_EQ(found.size(), 1) << m.name;
        EXPECT_EQ(found.first(), m.object) << m.name;
    }
    // The window and its pages hold nothing beyond the members. Inner parts of
    // Qt's own widgets (scroll buttons, viewports) are not looked at.
    std::set<QString> held = {ui.tab_1->objectName(), ui.tab_2->objectName(),
                              ui.tab_3->objectName(), ui.tab_4->objectName()};
    // The pages sit in an inner widget of the tab widget, which collectHeld does not enter, so
    // walking the window stops at tabWidget. That is why their names are put into the set
    // beforehand and each page is walked as a container of its own.
    for (QWidget* container : {&form, ui.tab_1, ui.tab_2, ui.tab_3, ui.tab_4})
        collectHeld(container, held);
    // Comparing the sets works in both directions: a listed member that is not held anywhere
    // fails, and so does a held widget or layout that is not listed. An unnamed one appears as its
    // class in angle brackets and matches no expected name.
    EXPECT_EQ(held, expected);
    EXPECT_EQ(form.objectName(), QStringLiteral("Form"));
}

// The fixture's window had no name and was given "Form". A window that arrives with a name must
// keep it, so setupUi may fill in an empty name but not replace one.
TEST(Form, KeepsAnObjectNameGivenBefore) {
    QWidget w;
    w.setObjectName(QStringLiteral("main_window"));
    Ui_Form ui;
    ui.setupUi(&w);
    EXPECT_EQ(w.objectName(), QStringLiteral("main_window"));
}

TEST_F(FormTest, LayoutTreeAndPages) {
    QStringList got;
    // The window's own layout is level 0, so its name starts the text without indentation.
    // Everything else hangs below it, including the pages through the tab widget.
    dumpLayout(form.layout(), &form, 0, spacers(ui), got);
    // The indentation and line breaks inside this raw string are compared literally, so it must
    // not be reformatted. A moved, added or renamed item, a changed spacer size or policy, and a
    // widget with the wrong parent each alter a line.
    const QString expected = QStringLiteral(R"(verticalLayout_9
  horizontalLayout
    horizontalSpacer_6 330x20 Expanding/Minimum
    label_title
    horizontalSpacer_7 40x20 Expanding/Minimum
    comboBox_language
  tabWidget
    page 0 tab_1
      verticalLayout_8
        line_7
        horizontalLayout_14
          verticalLayout_4
            label
            graphicsView_1
          verticalLayout_5
            label_2
            graphicsView_2
        line_8
        horizontalLayout_2
          label_4
          comboBox_timing_method
          spinBox_hour
          label_hour
          spinBox_minute
          label_minute
          spinBox_second
          label_second
          pushButton_time_text1
          pushButton_time_text2
          checkBox_auto
          horizontalSpacer_4 40x20 Expanding/Minimum
        horizontalLayout_11
          label_final_text
          checkBox_show_time
          checkBox_show_text
          lineEdit_final_text
        line_10
        horizontalLayout_9
          label_Countdown_title
          lineEdit_Countdown_text
          pushButton_explanation_refresh
          pushButton_explanation1
          pushButton_explanation2
        line_5
        horizontalLayout_12
          checkBox_merge
          pushButton_merge1
          pushButton_merge2
          horizontalSpacer_2 40x20 Expanding/Minimum
        line_11
        horizontalLayout_3
          pushButton_path
          pushButton_start
          pushButton_stop
          pushButton_close
          horizontalSpacer 40x20 Expanding/Minimum
    page 1 tab_2
      verticalLayout
        line_9
        horizontalLayout_4
          pushButton_resolution
          comboBox_resolution
          horizontalSpacer_18 40x20 Expanding/Minimum
        line_2
        horizontalLayout_5
          checkBox_Stroke
          spinBox_Stroke
          label_3
          pushButton_Stroke
          horizontalSpacer_3 40x20 Expanding/Minimum
        line
        horizontalLayout_6 fixed
          verticalLayout_2
            pushButton_starting_color
            graphicsView_text_1
          verticalLayout_3
            pushButton_end_color
            graphicsView_text_2
        horizontalLayout_8
          pushButton_font
          horizontalSpacer_16 40x20 Expanding/Minimum
        listWidget_fonts
        line_3
        verticalSpacer_2 20x15 Minimum/Expanding
    page 2 tab_3
      verticalLayout_7
        horizontalLayout_13
          pushButton_get_dev_list
          comboBox_dev
          label_dev_resolution
          comboBox_dev_resolution
          checkBox_remove_background
          horizontalSpacer_19 13x22 Expanding/Minimum
        horizontalLayout_10
          pushButton_start_dev
          pushButton_stop_dev
          horizontalSpacer_5 40x20 Expanding/Minimum
        graphicsView_dev
    page 3 tab_4
      verticalLayout_6
        horizontalLayout_7
          pushButton_save_config
          pushButton_load_config
          pushButton_clear_config
          pushButton_update
        horizontalLayout_15
          pushButton_vc_install
          pushButton_vc_uninstall
        verticalSpacer_3 20x353 Minimum/Expanding
  textBrowser_status)");
    EXPECT_EQ(got.join(QLatin1Char('\n')), expected);
    // The widgets of a page are created in the order they are laid out.
    QStringList order;
    // children() lists objects in the order they became children. The page's outer layout comes
    // first, and horizontalLayout_13 and horizontalLayout_10 do not appear because they are
    // children of that layout. The order matters to the user as well: Qt moves the keyboard focus
    // in order of creation unless told otherwise.
    for (QObject* c : ui.tab_3->children()) order << c->objectName();
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("verticalLayout_7 pushButton_get_dev_list comboBox_dev "
                             "label_dev_resolution comboBox_dev_resolution "
                             "checkBox_remove_background pushButton_start_dev pushButton_stop_dev "
                             "graphicsView_dev"));
}

TEST_F(FormTest, WindowSizes) {
    EXPECT_EQ(form.size(), QSize(810, 610));
    EXPECT_EQ(form.minimumSize(), QSize(810, 610));
    EXPECT_EQ(form.maximumSize(), QSize(kMax, kMax));
    // Asks for less than the minimum in both directions. Qt raises each to the minimum, so the
    // size stays at 810 by 610 and the form cannot be shrunk by code either.
    form.resize(400, 300);
    EXPECT_EQ(form.size(), QSize(810, 610));
}

TEST_F(FormTest, MinimumAndMaximumSizes) {
    // Lists the widgets whose limits differ from Qt's. A 0 in the minimum or kMax in the maximum
    // means no limit in that direction.
    struct Case {
        QWidget* w;
        QSize min;
        QSize max;
    };
    // The value narrow limits the width to 46 pixels and leaves the height open. Equal limits fix
    // a size: {0, 100} with {kMax, 100} holds a view at a height of 100 at any width, while
    // textBrowser_status may vary between 50 and 60.
    const QSize none(0, 0), any(kMax, kMax), narrow(46, kMax);
    const std::vector<Case> cases = {
        {ui.graphicsView_1, {380, 200}, any},
        {ui.graphicsView_2, {380, 200}, any},
        {ui.spinBox_hour, {50, 0}, any},
        {ui.spinBox_minute, {50, 0}, any},
        {ui.spinBox_second, {50, 0}, any},
        {ui.pushButton_time_text1, none, narrow},
        {ui.pushButton_time_text2, none, narrow},
        {ui.pushButton_explanation_refresh, none, narrow},
        {ui.pushButton_explanation1, none, narrow},
        {ui.pushButton_explanation2, none, narrow},
        {ui.pushButton_merge1, none, narrow},
        {ui.pushButton_merge2, none, narrow},
        {ui.spinBox_Stroke, {50, 0}, any},
        {ui.graphicsView_text_1, {0, 100}, {kMax, 100}},
        {ui.graphicsView_text_2, {0, 100}, {kMax, 100}},
        {ui.pushButton_font, none, {100, kMax}},
        {ui.comboBox_dev, {150, 0}, any},
        {ui.comboBox_dev_resolution, {105, 0}, any},
        {ui.graphicsView_dev, {770, 360}, any},
        {ui.textBrowser_status, {0, 50}, {kMax, 60}},
    };
    // Remembers which widgets have had their own limits checked, so the second loop can hold all
    // the others to the defaults. A limit set on a widget missing from the table fails there.
    std::set<QWidget*> listed;
    for (const Case& c : cases) {
        listed.insert(c.w);
        EXPECT_EQ(c.w->minimumSize(), c.min) << qPrintable(c.w->objectName());
        EXPECT_EQ(c.w->maximumSize(), c.max) << qPrintable(c.w->objectName());
    }
    // Every other widget keeps Qt's unlimited range.
    for (const Member& m : members(ui)) {
        // The member list also holds layouts, which are no widgets and have no such limits; the
        // cast gives null for them.
        auto* w = qobject_cast<QWidget*>(m.object);
        if (!w || listed.count(w)) continue;
        EXPECT_EQ(w->minimumSize(), none) << m.name;
        EXPECT_EQ(w->maximumSize(), any) << m.name;
    }
}

TEST_F(FormTest, SizePolicies) {
    // Unlike the table of sizes, this one is not complete: a widget left out of it is not checked
    // by this test.
    struct Case {
        QWidget* w;
        QSizePolicy::Policy h, v;
    };
    using P = QSizePolicy;
    const std::vector<Case> cases = {
        {&form, P::Expanding, P::Expanding},
        {ui.graphicsView_1, P::Expanding, P::Expanding},
        {ui.graphicsView_2, P::Expanding, P::Expanding},
        {ui.label, P::Expanding, P::Fixed},
        {ui.label_2, P::Expanding, P::Fixed},
        {ui.pushButton_path, P::Minimum, P::Fixed},
        // The separators of the second page get the caption policy...
        {ui.line_9, P::Expanding, P::Fixed},
        {ui.line_2, P::Expanding, P::Fixed},
        {ui.line, P::Expanding, P::Fixed},
        {ui.line_3, P::Expanding, P::Fixed},
        // ...those of the first keep what a horizontal line has by itself.
        {ui.line_7, P::Minimum, P::Fixed},
        {ui.line_8, P::Minimum, P::Fixed},
        {ui.line_10, P::Minimum, P::Fixed},
        {ui.line_5, P::Minimum, P::Fixed},
        {ui.line_11, P::Minimum, P::Fixed},
    };
    for (const Case& c : cases) {
        const QSizePolicy sp = c.w->sizePolicy();
        const QString name = c.w->objectName();
        EXPECT_EQ(sp.horizontalPolicy(), c.h) << qPrintable(name);
        EXPECT_EQ(sp.verticalPolicy(), c.v) << qPrintable(name);
        // A policy object also carries stretch factors and the height-for-width flag, and
        // assigning a policy replaces all of them together. These checks make sure that setting
        // the two directions brought in nothing else.
        EXPECT_EQ(sp.horizontalStretch(), 0) << qPrintable(name);
        EXPECT_EQ(sp.verticalStretch(), 0) << qPrintable(name);
        EXPECT_FALSE(sp.hasHeightForWidth()) << qPrintable(name);
    }
}

TEST_F(FormTest, FontsSetOnlyWhereListed) {
    // The name refers to the point size, not to the number of entries. It holds the widgets that
    // set 11 points themselves, the tab widget among them; label_title sets its own font too but
    // has 16 points and is checked separately.
    const std::set<QWidget*> eleven = {
        ui.tabWidget,
        ui.spinBox_hour,
        ui.label_hour,
        ui.spinBox_minute,
        ui.label_minute,
        ui.spinBox_second,
        ui.label_second,
        ui.label_final_text,
        ui.label_Countdown_title,
        ui.pushButton_path,
        ui.pushButton_start,
        ui.pushButton_stop,
        ui.pushButton_close,
        ui.pushButton_starting_color,
        ui.pushButton_end_color,
        ui.pushButton_font,
        ui.label_dev_resolution,
    };
    // The family the application uses when the test runs. Comparing with it shows that the form's
    // fonts change size and weight but do not fix a family, so a font chosen for the whole
    // application still reaches every widget.
    const QString family = QApplication::font().family();
    // Qt sets this attribute when setFont is called on the widget itself, not when a font is
    // inherited. It tells an explicit 11 points from 11 points passed down, which the font alone
    // cannot.
    EXPECT_TRUE(ui.label_title->testAttribute(Qt::WA_SetFont));
    EXPECT_EQ(ui.label_title->font().pointSize(), 16);
    EXPECT_TRUE(ui.label_title->font().bold());
    EXPECT_EQ(ui.label_title->font().family(), family);
    for (const Member& m : members(ui)) {
        auto* w = qobject_cast<QWidget*>(m.object);
        if (!w || w == ui.label_title) continue;
        const bool own = eleven.count(w) > 0;
        EXPECT_EQ(w->testAttribute(Qt::WA_SetFont), own) << m.name;
        // Both have just been checked for having no font of their own. Their size comes from the
        // application font and differs between platforms, so there is no number to compare it
        // with.
        if (w == ui.textBrowser_status || w == ui.comboBox_language) continue;  // outside the tabs
        // Everything on the pages shows 11 points, set or inherited from the tab widget.
        EXPECT_EQ(w->font().pointSize(), 11) << m.name;
        EXPECT_FALSE(w->font().bold()) << m.name;
        EXPECT_EQ(w->font().family(), family) << m.name;
    }
}

TEST_F(FormTest, FixedPropertiesOfControls) {
    // The hours, minutes and seconds boxes all share the range 0 to 999, so minutes and seconds
    // are not limited to 59 and code that reads them must cope with a value such as 90.
    for (QSpinBox* s : {ui.spinBox_hour, ui.spinBox_minute, ui.spinBox_second}) {
        EXPECT_EQ(s->minimum(), 0) << qPrintable(s->objectName());
        EXPECT_EQ(s->maximum(), 999) << qPrintable(s->objectName());
        EXPECT_EQ(s->value(), 0) << qPrintable(s->objectName());
        EXPECT_EQ(s->buttonSymbols(), QAbstractSpinBox::NoButtons) << qPrintable(s->objectName());
    }
    EXPECT_FALSE(ui.spinBox_hour->hasMouseTracking());
    EXPECT_EQ(ui.spinBox_Stroke->minimum(), 0);
    EXPECT_EQ(ui.spinBox_Stroke->maximum(), 99);
    EXPECT_EQ(ui.spinBox_Stroke->buttonSymbols(), QAbstractSpinBox::NoButtons);

    EXPECT_FALSE(ui.pushButton_start->isCheckable());
    EXPECT_FALSE(ui.pushButton_start->autoRepeat());
    // The 300 ms delay and 100 ms interval are Qt's defaults. They have no effect while
    // auto-repeat is off, as checked just above.
    EXPECT_EQ(ui.pushButton_start->autoRepeatDelay(), 300);
    EXPECT_EQ(ui.pushButton_start->autoRepeatInterval(), 100);
    EXPECT_EQ(ui.pushButton_path->sizeIncrement(), QSize(0, 0));

    // A brush with the style NoBrush paints nothing, whatever its colour, so the opaque black
    // checked below is stored but does not show.
    const QBrush brush = ui.graphicsView_1->backgroundBrush();
    EXPECT_EQ(brush.style(), Qt::NoBrush);
    EXPECT_EQ(brush.color(), QColor(0, 0, 0, 255));
    EXPECT_EQ(ui.graphicsView_1->alignment(), Qt::AlignCenter);
    EXPECT_EQ(ui.graphicsView_1->frameShadow(), QFrame::Sunken);

    EXPECT_EQ(ui.label_title->alignment(), Qt::AlignCenter);
    // In Qt AlignLeading has the same value as AlignLeft, and AlignTrailing the same as
    // AlignRight, so the longer spelling adds no bits. The alignment is simply left and vertically
    // centred here, and right and vertically centred for label_dev_resolution.
    const Qt::Alignment left = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;
    for (QLabel* l : {ui.label_hour, ui.label_minute, ui.label_second})
        EXPECT_EQ(l->alignment(), left) << qPrintable(l->objectName());
    EXPECT_EQ(ui.label_dev_resolution->alignment(),
              Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

    for (QFrame* f : {ui.line_7, ui.line_8, ui.line_10, ui.line_5, ui.line_11, ui.line_9, ui.line_2,
                      ui.line, ui.line_3}) {
        EXPECT_EQ(f->frameShape(), QFrame::HLine) << qPrintable(f->objectName());
        EXPECT_EQ(f->frameShadow(), QFrame::Sunken) << qPrintable(f->objectName());
    }

    // Only the window and the minutes label fix their own direction.
    for (const Member& m : members(ui)) {
        auto* w = qobject_cast<QWidget*>(m.object);
        if (!w) continue;
        // The attribute is set by a direct call of setLayoutDirection and not by inheritance, so
        // the comparison finds both a missing setting on the minutes label and an extra one
        // elsewhere. The window is not in the member list and is checked after the loop.
        EXPECT_EQ(w->testAttribute(Qt::WA_SetLayoutDirection), w == ui.label_minute) << m.name;
    }
    EXPECT_TRUE(form.testAttribute(Qt::WA_SetLayoutDirection));
    EXPECT_EQ(form.layoutDirection(), Qt::LeftToRight);
}

TEST(Form, StaysLeftToRightInARightToLeftApplication) {
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget form;
    Ui_Form ui;
    ui.setupUi(&form);
    // The direction belongs to the whole application and not to this form, so it is put back for
    // the tests that run afterwards.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(form.layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(ui.label_minute->layoutDirection(), Qt::LeftToRight);
}

TEST_F(FormTest, StateAfterSetup) {
    EXPECT_EQ(ui.tabWidget->count(), 4);
    EXPECT_EQ(ui.tabWidget->currentIndex(), 0);
    EXPECT_EQ(ui.tabWidget->currentWidget(), ui.tab_1);
    // Expected number of items and current index. A combo box that is not editable selects its
    // first item as soon as it gets one, hence 0 for the filled ones, while the empty comboBox_dev
    // has -1.
    struct Combo {
        QComboBox* box;
        int count;
        int current;
    };
    for (const Combo& c :
         {Combo{ui.comboBox_language, 2, 0}, Combo{ui.comboBox_timing_method, 2, 0},
          Combo{ui.comboBox_resolution, 8, 0}, Combo{ui.comboBox_dev_resolution, 4, 0},
          Combo{ui.comboBox_dev, 0, -1}}) {
        EXPECT_EQ(c.box->count(), c.count) << qPrintable(c.box->objectName());
        EXPECT_EQ(c.box->currentIndex(), c.current) << qPrintable(c.box->objectName());
        // The form's items carry a text and no user data, so code that expects data on an item has
        // to add it itself. An item without data returns an invalid QVariant.
        for (int i = 0; i < c.box->count(); ++i)
            EXPECT_FALSE(c.box->itemData(i).isValid()) << qPrintable(c.box->objectName()) << i;
    }
    EXPECT_TRUE(ui.comboBox_dev->currentText().isEmpty());
    EXPECT_EQ(ui.listWidget_fonts->count(), 0);
    EXPECT_TRUE(ui.textBrowser_status->toPlainText().isEmpty());
    EXPECT_TRUE(ui.lineEdit_Countdown_text->text().isEmpty());
    for (QCheckBox* c : {ui.checkBox_auto, ui.checkBox_show_time, ui.checkBox_show_text,
                         ui.checkBox_merge, ui.checkBox_Stroke, ui.checkBox_remove_background})
        EXPECT_FALSE(c->isChecked()) << qPrintable(c->objectName());
    // The form leaves all five views without a scene, so nothing can be drawn in them until other
    // code sets one; scene() returns null up to then.
    for (QGraphicsView* v : {ui.graphicsView_1, ui.graphicsView_2, ui.graphicsView_text_1,
                             ui.graphicsView_text_2, ui.graphicsView_dev})
        EXPECT_EQ(v->scene(), nullptr) << qPrintable(v->objectName());
    // isEnabled also reflects the parents, so a disabled page would fail for each widget on it,
    // not just for the page.
    for (const Member& m : members(ui))
        if (auto* w = qobject_cast<QWidget*>(m.object)) {
            EXPECT_TRUE(w->isEnabled()) << m.name;
        }
}

TEST(FormTexts, SourceTextsShowWithoutCatalogue) {
    RecordingTranslator recorder;
    // The recorder has to be in place before setupUi, since that call makes the lookups. It is
    // declared before the guard so that it still exists when the guard removes it.
    Installed guard(recorder);
    QWidget form;
    Ui_Form ui;
    ui.setupUi(&form);

    QStringList asked, expected;
    for (const auto& l : recorder.lookups) {
        // The catalogues are asked with the context and the source text alone. A disambiguation or
        // a plural number would be part of the lookup, and the plain calls to translate in the
        // catalogue tests would no longer ask the same question as the form.
        EXPECT_FALSE(l.disambiguated) << qPrintable(l.source);
        EXPECT_EQ(l.n, -1) << qPrintable(l.source);
        asked << l.source;
    }
    // Steps without a source add nothing to the expected list. If the form looked up an empty text
    // for one of them, the recorder would hold an extra entry and the final comparison would fail.
    for (const TextStep& s : textSteps()) {
        const QString shown = s.read(ui, form);
        if (s.source) {
            expected << u8(s.source);
            EXPECT_EQ(shown, u8(s.source)) << s.what;
        } else {
            EXPECT_TRUE(shown.isEmpty()) << s.what;
        }
    }
    // One lookup per text, in the order of the steps, and nothing else.
    EXPECT_EQ(asked, expected);
}

TEST(FormTexts, EnglishCatalogueAndBack) {
    QWidget form;
    Ui_Form ui;
    // Runs before the translator is installed, so the form first holds its source texts and the
    // English ones checked below can come from nowhere but retranslateUi.
    ui.setupUi(&form);
    QTranslator english;
    ASSERT_TRUE(english.load(catalogue("english.qm")));
    {
        Installed guard(english);
        // The tooltip and the placeholder are empty after setup, so finding them empty later would
        // prove nothing. With a leftover text in place, the check shows that retranslateUi really
        // clears them.
        ui.checkBox_show_time->setToolTip(QStringLiteral("stale"));
        ui.comboBox_timing_method->setPlaceholderText(QStringLiteral("stale"));
        // retranslateUi writes the default text into this field again and drops what the user
        // typed. Code that switches the language at run time has to save and restore the field if
        // the input should survive.
        ui.lineEdit_final_text->setText(QStringLiteral("typed by the user"));
        ui.retranslateUi(&form);

        EXPECT_EQ(ui.lineEdit_final_text->text(), QStringLiteral("Time's up"));
        EXPECT_EQ(ui.pushButton_start->text(), QStringLiteral("Start timer"));
        EXPECT_EQ(ui.tabWidget->tabText(1), QStringLiteral("Advanced"));
        EXPECT_EQ(ui.comboBox_timing_method->itemText(0), QStringLiteral("For"));
        EXPECT_EQ(ui.label_4->text(), QStringLiteral("Timing:"));
        EXPECT_EQ(ui.checkBox_auto->toolTip(),
                  QStringLiteral("Fit the countdown and the reminder text automatically"));
        // The three enlarge buttons share one entry.
        EXPECT_EQ(ui.pushButton_time_text1->text(), ui.pushButton_merge1->text());
        EXPECT_EQ(ui.pushButton_explanation1->text(), ui.pushButton_merge1->text());
        // Equal texts alone would also be found if none of the three had been translated, so this
        // rules out the untouched source text.
        EXPECT_NE(ui.pushButton_merge1->text(), u8("放大"));
        EXPECT_TRUE(ui.checkBox_show_time->toolTip().isEmpty());
        EXPECT_TRUE(ui.comboBox_timing_method->placeholderText().isEmpty());

        // Items the main window selects by text read the same in every language.
        EXPECT_EQ(ui.comboBox_language->itemText(0), u8("Chinese(中文简体)"));
        EXPECT_EQ(ui.comboBox_language->itemText(1), QStringLiteral("English"));
        // Eight entries in the resolution list and four in the device list, both read from the
        // start of kResolutions.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(ui.comboBox_resolution->itemText(i), QString::fromLatin1(kResolutions[i]));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ui.comboBox_dev_resolution->itemText(i),
                      QString::fromLatin1(kResolutions[i]));
    }
    // The guard's scope has ended and the English translator is gone, so the same call now finds
    // no entry and brings the source texts back. For the steps without a source, a null QString
    // compares equal to an empty one.
    ui.retranslateUi(&form);
    for (const TextStep& s : textSteps())
        EXPECT_EQ(s.read(ui, form), s.source ? u8(s.source) : QString()) << s.what;
}

TEST(FormTexts, RetranslateOnlyRenamesItemsOfARefilledList) {
    QWidget form;
    Ui_Form ui;
    ui.setupUi(&form);
    QComboBox* list = ui.comboBox_dev_resolution;
    list->clear();
    // The user data holds width and height as numbers, next to the text. The two sizes are ones
    // the form does not offer, so a renamed item can be told from an untouched one.
    list->addItem(QStringLiteral("640x480"), QVariantList{640, 480});
    list->addItem(QStringLiteral("800x600"), QVariantList{800, 600});
    list->setCurrentIndex(1);
    // Created after the selection was moved to index 1, so that change is not counted and the
    // expected number of signals is zero.
    QSignalSpy changed(list, &QComboBox::currentIndexChanged);

    // The form has four texts for this list, but the list now has two items. Setting the text of a
    // missing index does nothing, so no item is added. The second item then reads 1280x720 while
    // its data still says 800 by 600, so whoever refills the list has to set the texts again after
    // a change of language.
    ui.retranslateUi(&form);

    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), QStringLiteral("960x540"));
    EXPECT_EQ(list->itemText(1), QStringLiteral("1280x720"));
    EXPECT_EQ(list->itemData(1), QVariant(QVariantList{800, 600}));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(changed.count(), 0);
}

// A catalogue that falls behind the form leaves a text untranslated: every
// text the compiled form looks up must have an entry in both catalogues.
TEST(Catalogues, CoverEveryFormTextAndTheClockPrefix) {
    // Declared outside the block because its entries are read after the form is gone. The block
    // ends the installation, and the catalogues below are asked directly without being installed.
    RecordingTranslator recorder;
    {
        Installed guard(recorder);
        QWidget form;
        Ui_Form ui;
        ui.setupUi(&form);
    }
    // With no lookups recorded, the loop below would have no form text to check and the test would
    // pass without having tested the form.
    ASSERT_FALSE(recorder.lookups.empty());
    QTranslator chinese, english;
    ASSERT_TRUE(chinese.load(catalogue("chinese.qm")));
    ASSERT_TRUE(english.load(catalogue("english.qm")));

    QStringList sources;
    for (const auto& l : recorder.lookups) sources << l.source;
    // Not a text of the form, so the recorder cannot supply it and it is added by hand. Its colon
    // is the plain ASCII one, unlike the full-width colon in label_4; a lookup matches the exact
    // bytes, so the two are not interchangeable.
    sources << u8("现在时间:");
    for (const QString& s : sources) {
        // Keeps the UTF-8 bytes alive for the calls and messages below, which take a pointer into
        // them.
        const QByteArray src = s.toUtf8();
        // Asking a translator directly gives a null string for a missing entry, without the
        // fall-back to the source text that the application adds. A gap therefore fails here, even
        // though the Chinese entry equals its source.
        EXPECT_EQ(chinese.translate("Form", src.constData()), s) << src.constData();
        EXPECT_FALSE(english.translate("Form", src.constData()).isEmpty()) << src.constData();
    }
    EXPECT_EQ(english.translate("Form", "时间到"), QStringLiteral("Time's up"));
    EXPECT_EQ(english.translate("Form", "现在时间:"), QStringLiteral("Time:"));
    EXPECT_EQ(english.translate("Form", "English"), QStringLiteral("English"));
    EXPECT_EQ(english.translate("Form", "Chinese(中文简体)"), u8("Chinese(中文简体)"));
    // A size is a text like any other to the catalogue, but it must come back unchanged, because
    // items are selected by their text.
    for (const char* r : kResolutions)
        EXPECT_EQ(english.translate("Form", r), QString::fromLatin1(r));
}

// The window shows in Chinese first and is switched to English later, as the
// program does; a list keeps the width its first items gave it. Also shown
// in English from the start, and both with the installation font as the
// application font, which the program sets once the window shows.
TEST(FormTexts, EveryTextFitsItsWidgetInBothLanguages) {
    QTranslator english;
    ASSERT_TRUE(english.load(catalogue("english.qm")));
    // A copy, since the application font is changed below for every widget in the process and has
    // to be put back at the end.
    const QFont platformFont = QApplication::font();
    QStringList installed;
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(VC_APP_DIR "/AlibabaPuHuiTi-3-65-Medium.ttf"));
    // addApplicationFont returns -1 when the file cannot be loaded. The list then stays empty and
    // the assertion ends the test before any global font has been changed.
    if (id >= 0) installed = QFontDatabase::applicationFontFamilies(id);
    ASSERT_FALSE(installed.isEmpty());

    // The platform font comes first because the application font, once replaced, stays replaced
    // until the end of the loop.
    for (const bool installationFont : {false, true}) {
        if (installationFont) QApplication::setFont(QFont(installed.front()));
        const char* font = installationFont ? "installation font" : "platform font";
        {
            QWidget form;
            Ui_Form ui;
            ui.setupUi(&form);
            // Showing the window and processing events lets Qt apply the layouts and give every
            // widget its real size. Before that the geometry to be measured would not be final.
            form.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(test::misfits(form, ui.tabWidget), QStringList()) << font << ", Chinese";
            // Declared after the form and thus removed before the form is destroyed. Installing it
            // this late is the point: the combo boxes have already been measured with the Chinese
            // texts.
            Installed guard(english);
            ui.retranslateUi(&form);
            // New texts post requests for a new layout, which are carried out when events are
            // processed. Without this the English texts would be measured in the old geometry.
            QCoreApplication::processEvents();
            EXPECT_EQ(test::misfits(form, ui.tabWidget), QStringList())
                << font << ", switched to English";
        }
        {
            // Here the translator comes before setupUi, so the lists get English texts as their
            // first items and take their width from those.
            Installed guard(english);
            QWidget form;
            Ui_Form ui;
            ui.setupUi(&form);
            form.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(test::misfits(form, ui.tabWidget), QStringList())
                << font << ", English from the start";
        }
    }
    // Reached even when a text did not fit, because the checks in the loop are EXPECTs and do not
    // leave the test. The platform font goes back first, so the application no longer uses the
    // loaded font when it is removed.
    QApplication::setFont(platformFont);
    QFontDatabase::removeApplicationFont(id);
}

struct TsEntry {
    QString context;
    QString source;
    QString translation;
    // The type attribute of the translation element. Qt's translation tools write "unfinished"
    // there, for example, and leave it out for a finished entry, so an empty string means
    // finished.
    QString type;
};

// Reads the file in one pass and relies on the nesting of the format: a context's name comes
// before its messages, and source and translation belong to the message opened last. A file that
// cannot be opened gives an empty list, which the caller has to treat as a failure.
std::vector<TsEntry> readTs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QXmlStreamReader xml(&file);
    std::vector<TsEntry> entries;
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Opens a new entry under the context read last. Its other fields stay empty until
            // their elements arrive, so a message without a translation keeps an empty one and is
            // reported by the test.
            entries.push_back({context, {}, {}, {}});
        } else if (xml.name() == QLatin1String("source") && !entries.empty()) {
            entries.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && !entries.empty()) {
            // The attribute must be read before the text, because readElementText moves the reader
            // on to the end tag, where the attributes are gone.
            entries.back().type = xml.attributes().value(QLatin1String("type")).toString();
            entries.back().translation = xml.readElementText();
        }
    }
    // The loop also ends at a parse error, with the entries read so far. The error is recorded as
    // a failure and the list still returned; an ASSERT would not compile in a function that
    // returns a value. An element nested inside a source or translation, such as a plural form,
    // counts as an error too, since readElementText does not accept children by default.
    EXPECT_FALSE(xml.hasError()) << qPrintable(path) << ": " << qPrintable(xml.errorString());
    return entries;
}

// Messages join the catalogues over time; both must grow together.
TEST(Catalogues, SourceFilesHoldTheSameFinishedEntries) {
    std::map<QString, std::set<QString>> sources;
    for (const char* name : {"chinese.ts", "english.ts"}) {
        const QString path = QStringLiteral(VC_LANGUAGE_SOURCE_DIR "/") + QString::fromLatin1(name);
        const auto entries = readTs(path);
        // Stops here for a missing file as well, since readTs returns an empty list for one and
        // every check on its entries would be skipped.
        ASSERT_FALSE(entries.empty()) << name;
        for (const TsEntry& e : entries) {
            const QByteArray src = e.source.toUtf8();
            EXPECT_EQ(e.context, QStringLiteral("Form")) << name << ": " << src.constData();
            EXPECT_TRUE(e.type.isEmpty())
                << name << ": " << src.constData() << " is " << qPrintable(e.type);
            EXPECT_FALSE(e.translation.isEmpty()) << name << ": " << src.constData();
            // The form's source texts are what the Chinese interface shows, so each Chinese entry
            // repeats its source. Comparing through QLatin1String looks at the characters and not
            // at the two pointers.
            if (QLatin1String(name) == QLatin1String("chinese.ts")) {
                EXPECT_EQ(e.translation, e.source) << src.constData();
            }
            // Indexing the map creates the file's set on first use. The insert reports false for a
            // source seen before in the same file, which must not happen because one context can
            // hold one answer for a text.
            EXPECT_TRUE(sources[QString::fromLatin1(name)].insert(e.source).second)
                << name << ": duplicate " << src.constData();
        }
    }
    // Compares the sources of both files as sets, so their order may differ, but an entry present
    // in one and absent from the other fails.
    EXPECT_EQ(sources[QStringLiteral("chinese.ts")], sources[QStringLiteral("english.ts")]);
}

}  // namespace
