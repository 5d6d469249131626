// The link test: finds the rate at which the module answers the probe and
// learns its memory size from the answer.
#include <vector>

#include "app/Unit1.h"
#include "app/io_buffer.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/uart.h"

void TForm1::BtnTestClick(QObject*) {
  UartBaud->setCurrentIndex(0);
  if (!OpenUart(UartPort->currentText().toStdString(), UartBaud->currentText().toInt())) {
    ShowMessage(UartPort->currentText() + QStringLiteral("串口不存在、被占用或无法使用！"));
    return;
  }
  std::vector<int> rates;
  for (int i = 0; i < UartBaud->count(); ++i) rates.push_back(UartBaud->itemText(i).toInt());
  int code = 0;
  const int answeredAt = ProbeRates(rates.data(), static_cast<int>(rates.size()), code);
  CloseUart();
  if (answeredAt < 0) {
    ShowMessage(QStringLiteral("通信测试失败，请检查串口连接是否正常或模块是否下载模式？"));
    return;
  }
  UartBaud->setCurrentIndex(answeredAt);
  // No model has 1, 2 or 128 Mbit: the selection is cleared.
  ProductType->setCurrentIndex(ModelOfCapacityCode(code));
  ShowMessage(QStringLiteral("通信测试成功，模块存储容量：") + QString::number(1 << code) +
              QStringLiteral("Mb，可以进行下载！"));
}
