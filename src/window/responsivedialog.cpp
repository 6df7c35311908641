/*
 * Builds a dialog from a caption, an editable text box and an OK button that closes it through
 * accept(); the layout makes the dialog the widgets' owner.
 */
#include "responsivedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

ResponsiveDialog::ResponsiveDialog(const QString& title, const QString& label, const QString& text,
                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(label);
    auto* box = new QTextEdit();
    // Plain text keeps any markup in the message visible as typed.
    box->setPlainText(text);
    layout->addWidget(caption);
    layout->addWidget(box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setSizeGripEnabled(true);
    setBaseSize(450, 300);
}
