// A message window the user can resize, its text in an editable box (so a
// command shown in it can be selected and copied).
#pragma once

#include <QDialog>
#include <QString>

class ResponsiveDialog : public QDialog {
    Q_OBJECT

  public:
    ResponsiveDialog(const QString& title, const QString& label, const QString& text,
                     QWidget* parent = nullptr);
};
