/*
 * Routes a link session's callbacks to the form's widgets and the toolkit's event loop.
 */
#include "window/window_hooks.h"

LinkState WindowLinkState() { return {&GlobalUartPort(), IoBuffer, DirImage}; }

void WindowLinkHooks::Progress(const std::string& caption, int max, int) {
  f_.LabelProgress->setText(QString::fromStdString(caption));
  f_.ProgressBar->SetMax(max);
  f_.ProgressBar->SetPosition(0);
}

bool WindowLinkHooks::StopRequested() {
  Tk().ProcessMessages();
  // An empty stopAsked_ counts as no request; calling it untested would throw
  // std::bad_function_call.
  return stopAsked_ && stopAsked_();
}

void WindowLinkHooks::Sleep(int ms) { Tk().Sleep(ms); }

void WindowLinkHooks::Notice(const std::string& text) { ShowMessage(QString::fromStdString(text)); }
