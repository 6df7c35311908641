// The update check.
#include "mywidget.h"
#include "window/update_check.h"

void MyWidget::check_for_updates() {}
std::vector<unsigned long long> MyWidget::version_tuple(const QString& value) { (void)value; return {}; }
std::vector<unsigned long long> MyWidget::version_tuple(double value) { (void)value; return {}; }
std::string fetch_version_document(const UpdateRequest&) { return {}; }
