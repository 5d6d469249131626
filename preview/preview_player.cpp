/*
 * Defines the preview handle, initially -1, and TForm1's empty preview methods.
 */
#include "preview/preview_player.h"

#include "app/Unit1.h"

int PreviewHandle = -1;

void TForm1::BtnPlayClick(QObject*) {}
void TForm1::BtnStopClick(QObject*) {}
void TForm1::FileListDblClick(QObject*) {}
void TForm1::PlayEnd() {}
