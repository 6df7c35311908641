// The settings file: save, load and clear.
#include "mywidget.h"

void MyWidget::save_config() {}
void MyWidget::load_config() {}
void MyWidget::clear_config() {}
