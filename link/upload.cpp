// The upload: reads back every sound the module holds into new sound files
// under upload/ and replaces the list with them.
#include "app/Unit1.h"
#include "app/file_routines.h"
#include "app/io_buffer.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/sound_layout.h"
#include "link/uart.h"
#include "list/duration.h"

namespace {

const QString kLinkFailed = QStringLiteral("串口通信失败或数据异常，终止上传！");
const QString kCreateFailed = QStringLiteral("创建输出文件失败，终止上传！");
constexpr int kPagesPerStep = 16;  // the bar counts in units of 16 pages

// "upload\" + base name + n in at least three digits + ".bin".
QString UploadPath(const QString& base, int n) {
  return QStringLiteral("upload\\") + base + QStringLiteral("%1").arg(n, 3, 10, QChar('0')) + QStringLiteral(".bin");
}

// A base name that would put a file outside upload/.
bool LeavesUploadDir(const QString& base) {
  return base.contains('/') || base.contains('\\') || base == QStringLiteral("..");
}

}  // namespace

void TForm1::BtnUploadClick(QObject*) {
  const QString base = EditSaveName->text();
  const QString trial = UploadPath(base, 1);
  int handle = LeavesUploadDir(base) ? -1 : FileCreate(RowFile(trial));
  if (handle == -1) {
    ShowMessage(QStringLiteral("请检查upload目录是否存在或上传文件名是否合法！"));
    return;
  }
  FileClose(handle);

  if (!OpenUart(UartPort->currentText().toStdString(), UartBaud->currentText().toInt())) {
    ShowMessage(UartPort->currentText() + QStringLiteral("串口不存在、被占用或无法使用！"));
    return;
  }
  if (!SendCommand(0)) {
    CloseUart();
    ShowMessage(kLinkFailed);
    return;
  }
  for (int p = 0; p < static_cast<int>(kDirPages); ++p) {
    if (!ReceivePage(static_cast<uint16_t>(p), DirImage + kPageBytes * p)) {
      CloseUart();
      ShowMessage(kLinkFailed);
      return;
    }
  }
  const int last = FindLastDirEntry();
  if (last == -1) {
    CloseUart();
    ShowMessage(QStringLiteral("没有发现音频数据，终止上传！"));
    return;
  }

  ClearSoundRows();
  LabelProgress->setText(QStringLiteral("上传进度："));
  const DirEntry lastEntry = GetDirEntry(last);
  const int end = lastEntry.startPage + lastEntry.pageCount;
  int page = static_cast<int>(kDirPages);  // the next page the module streams
  ProgressBar->SetMax((end + kPagesPerStep - 1) / kPagesPerStep);
  ProgressBar->SetPosition(page / kPagesPerStep);
  setEnabled(false);

  for (int k = 0; k <= last; ++k) {
    const DirEntry entry = GetDirEntry(k);
    // An unused entry below the last one holds no sound: its start and
    // count are 0xFFFF and take no pages from the stream.
    const int pages = entry.Used() ? entry.pageCount : 0;
    const QString path = UploadPath(base, k + 1);
    AddSoundRow(path, static_cast<qint64>(pages) * static_cast<qint64>(kPageBytes), RowRateOfCode(entry.rateCode));
    handle = FileCreate(RowFile(path));
    if (handle == -1) {
      CloseUart();
      ShowMessage(kCreateFailed);
      setEnabled(true);
      return;
    }
    const uint8_t header[kSoundHeaderBytes] = {'B', 'I', 'N', ' ', entry.rateCode};
    FileWrite(handle, header, kSoundHeaderBytes);
    // The module streams every page in order: pages in a gap before the
    // entry's start belong to no sound and are received and dropped.
    const int stop = pages > 0 ? entry.startPage + pages : page;
    for (; page < stop; ++page) {
      if (page % kPagesPerStep == 0) {
        ProgressBar->SetPosition(page / kPagesPerStep);
        Tk().ProcessMessages();
      }
      if (!ReceivePage(static_cast<uint16_t>(page), IoBuffer)) {
        FileClose(handle);
        CloseUart();
        ShowMessage(kLinkFailed);
        setEnabled(true);
        return;
      }
      if (page >= entry.startPage) FileWrite(handle, IoBuffer, kPageBytes);
    }
    if (!FileClose(handle)) {
      // The disk did not take the pages: the file is not a whole sound, and
      // is not left to pass for one. Its row stays, as for a file that
      // could not be created.
      FileDelete(RowFile(path));
      CloseUart();
      ShowMessage(kCreateFailed);
      setEnabled(true);
      return;
    }
  }

  setEnabled(true);
  ProgressBar->SetPosition(ProgressBar->Max());
  CloseUart();
  ShowMessage(QStringLiteral("上传成功，总共生成") + QString::number(SoundRowCount()) + QStringLiteral("个音频文件！"));
}
