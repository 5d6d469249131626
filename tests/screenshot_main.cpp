// The picture of the window that README shows: the real window with a small
// prompt set loaded through 导入列表 (its dialog answered as a user would)
// and ORVEL(08) selected, so that the memory gauge has something to tell.
//   window_screenshot OUT.png    (under a display; scripts/screenshot starts Xvfb)
#include <QApplication>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/app_dir.h"
#include "tests/sound_bytes.h"
#include "tests/support/temp_dir.h"
#include "window/Unit1.h"

namespace {

// Answers the list dialog with the prepared list file and keeps the notices quiet.
class ShotToolkit : public Toolkit {
 public:
  explicit ShotToolkit(QString list) : list_(std::move(list)) {}
  void ShowMessage(const QString&) override {}
  int MessageBox(const QString&) override { return 1; }
  bool ExecuteFileDialog(const FileDialogRequest&, QString& fileName) override {
    fileName = list_;
    return true;
  }
  bool ExecuteFilesDialog(const FileDialogRequest&, QStringList&) override { return false; }
  void ProcessMessages() override { QApplication::processEvents(); }
  void Sleep(int) override {}

 private:
  QString list_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshot OUT.png\n");
    return 2;
  }
  TempDir dir;
  AppDir = dir.path();
  std::filesystem::create_directories(Utf8Path(dir / "download"));
  // Prompts of a few seconds at 16000 Hz, as a product's voice set has them.
  const struct {
    const char* name;
    int pages;
  } prompts[] = {{"欢迎使用", 94}, {"请插卡", 47}, {"余额不足请充值", 125}, {"操作成功", 63},
                 {"设备故障请联系维修", 156}, {"谢谢使用再见", 78}};
  std::string list;
  for (const auto& p : prompts) {
    WriteFileBytes(dir / (std::string("download/") + p.name + ".bin"), sound_fixture::SoundFile(3, static_cast<std::size_t>(p.pages) * 256));
    list += std::string("download\\") + p.name + ".bin\r\n";
  }
  WriteFileBytes(dir / "prompts.lst", list);

  ShotToolkit tk(QString::fromStdString(dir / "prompts.lst"));
  SetToolkit(&tk);
  TForm1 form;
  form.ProductType->setCurrentIndex(1);
  form.BtnInputClick(form.BtnInput);
  form.FileList->selectRow(0);
  form.show();
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(50);
  }
  const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
  SetToolkit(nullptr);
  if (!saved) std::fprintf(stderr, "window_screenshot: cannot write %s\n", argv[1]);
  return saved ? 0 : 1;
}
