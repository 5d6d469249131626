#include "app/Unit1.h"

void TForm1::BtnInputClick(QObject*) {}
void TForm1::BtnOutputClick(QObject*) {}
