// Whether the texts of a widget tree fit their widgets: each text measured
// with the widget's own font metrics, with the room the style keeps around
// it. Shared by the form's tests and the main window's.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <vector>

namespace test {

struct TextNeed {
    QString text;
    int needed;
    int available;
};

inline int text_width(const QWidget* w, const QString& text) {
    return w->fontMetrics().size(Qt::TextShowMnemonic, text).width();
}

// The texts a widget shows with the width each needs and the width it has.
inline std::vector<TextNeed> text_needs(QWidget* w) {
    std::vector<TextNeed> out;
    QStyle* style = w->style();
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        if (box->text().isEmpty()) return out;
        QStyleOptionButton opt;
        opt.initFrom(box);
        const QSize text(text_width(box, box->text()), box->fontMetrics().height());
        out.push_back({box->text(),
                       style->sizeFromContents(QStyle::CT_CheckBox, &opt, text, box).width(),
                       box->width()});
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        // The common rule for a label inside a button: the button margin and
        // the frame on both sides. (Fusion's 80-pixel floor is for looks.)
        if (button->text().isEmpty()) return out;
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        out.push_back(
            {button->text(), text_width(button, button->text()) + margin, button->width()});
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The current item is drawn into the edit field, one pixel in from
        // each side, and cut off where the field ends.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        const int field =
            style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
                .width() -
            2;
        for (int i = 0; i < combo->count(); ++i) {
            const QString item = combo->itemText(i);
            out.push_back({item, combo->fontMetrics().horizontalAdvance(item), field});
        }
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!label->text().isEmpty())
            out.push_back(
                {label->text(), text_width(label, label->text()), label->contentsRect().width()});
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text().isEmpty()) return out;
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth =
            edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
        // A line edit keeps 2 pixels beside its text on each side.
        const QSize text(edit->fontMetrics().horizontalAdvance(edit->text()) + 4,
                         edit->fontMetrics().height());
        out.push_back({edit->text(),
                       style->sizeFromContents(QStyle::CT_LineEdit, &opt, text, edit).width(),
                       edit->width()});
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        const QTabBar* bar = tabs->tabBar();
        const int space = style->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
        for (int i = 0; i < bar->count(); ++i)
            out.push_back({bar->tabText(i), text_width(bar, bar->tabText(i)) + space,
                           bar->tabRect(i).width()});
    }
    return out;
}

// Every text under `root` that does not fit, one line each. The pages of
// `tabs` are shown one after the other, since a page's widgets get their
// sizes when it shows; the page shown before is shown again at the end.
inline QStringList misfits(QWidget& root, QTabWidget* tabs) {
    QStringList out;
    const int shown = tabs->currentIndex();
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        for (QWidget* w : root.findChildren<QWidget*>()) {
            int on = -1;
            for (int p = 0; p < tabs->count(); ++p)
                if (tabs->widget(p)->isAncestorOf(w)) on = p;
            // Widgets outside the pages are measured once.
            if (on == -1 ? page != 0 : on != page) continue;
            if (!w->isVisibleTo(&root) || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            for (const TextNeed& n : text_needs(w))
                if (n.needed > n.available)
                    out << QStringLiteral("%1 \"%2\": needs %3, has %4")
                               .arg(w->objectName(), n.text)
                               .arg(n.needed)
                               .arg(n.available);
        }
    }
    tabs->setCurrentIndex(shown);
    QCoreApplication::processEvents();
    return out;
}

}  // namespace test
