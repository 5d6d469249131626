#pragma once
// How a link session shows itself in the window: LabelProgress and
// ProgressBar for progress, the toolkit's sleep, event pumping and notices;
// and the state the window's sessions run on.
#include <functional>
#include <string>

#include "link/link_session.h"
#include "window/Unit1.h"
#include "window/window_link.h"

// The window's state: GlobalUartPort(), IoBuffer, DirImage.
LinkState WindowLinkState();

class WindowLinkHooks : public LinkHooks {
 public:
  // stopAsked says whether the user has asked for the stop; it is read after
  // each pump of events.
  WindowLinkHooks(TForm1& form, std::function<bool()> stopAsked) : f_(form), stopAsked_(std::move(stopAsked)) {}

  void Progress(const std::string& caption, int max, int stepBytes) override;
  void Position(int position) override { f_.ProgressBar->SetPosition(position); }
  // The window's stop check pumps its events first: the stop request is a
  // click that has to be let in.
  bool StopRequested() override;
  void Sleep(int ms) override;
  void Notice(const std::string& text) override;

 protected:
  TForm1& f_;

 private:
  std::function<bool()> stopAsked_;
};
