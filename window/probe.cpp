// The 通信测试 handler: finds the rate at which the module answers the probe and
// learns its memory size from the answer.
#include <vector>

#include "link/dir_image.h"
#include "link/link_session.h"
#include "window/Unit1.h"
#include "window/window_hooks.h"

namespace {

// The answer sets the baud list to the rate that answered and the model to
// the memory size, before the notice shows.
class ProbeHooks : public WindowLinkHooks {
 public:
  using WindowLinkHooks::WindowLinkHooks;
  void Answered(int rateIndex, int capacityCode) override {
    f_.UartBaud->setCurrentIndex(rateIndex);
    // No model has 1, 2 or 128 Mbit: the selection is cleared.
    f_.ProductType->setCurrentIndex(ModelOfCapacityCode(capacityCode));
  }
};

}  // namespace

void TForm1::BtnTestClick(QObject*) {
  UartBaud->setCurrentIndex(0);
  std::vector<int> rates;
  for (int i = 0; i < UartBaud->count(); ++i) rates.push_back(UartBaud->itemText(i).toInt());
  ProbeHooks hooks(*this, {});
  RunProbeSession(WindowLinkState(), hooks, UartPort->currentText().toStdString(), rates);
}
