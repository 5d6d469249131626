/*
 * Builds the pair of callbacks through which a running conversion drives the form.
 */
#include "window/window_progress.h"

#include "window/Unit1.h"

ConvertProgress WindowConvertProgress(TForm1& form, const QString& caption, bool& locked) {
  ConvertProgress progress;
  // form and locked are held by reference and must outlive the returned callbacks; caption is
  // copied.
  progress.begin = [&form, caption, &locked](int steps) {
    locked = true;
    form.setEnabled(false);
    form.ProgressBar->SetMax(steps);
    form.ProgressBar->SetPosition(0);
    form.LabelProgress->setText(caption);
  };
  progress.step = [&form] {
    form.ProgressBar->SetPosition(form.ProgressBar->Position() + 1);
    Tk().ProcessMessages();
  };
  return progress;
}
