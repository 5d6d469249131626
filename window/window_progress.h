#pragma once
// A conversion's progress as the window shows it: once the output exists the
// whole window is locked and the bar set to the conversion's steps under the
// activity caption; every step moves the bar and pumps events.
#include <QString>

#include "sound/sound_convert.h"

class TForm1;

// locked becomes true when the window was locked; the caller unlocks it.
ConvertProgress WindowConvertProgress(TForm1& form, const QString& caption, bool& locked);
