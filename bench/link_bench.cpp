// A full 4 Mbit module (2048 pages) downloaded and uploaded through the
// window's handlers, with the module stand-in on a pseudo-terminal.
//
// Paced: the stand-in takes and gives bytes at their line time (10 bits a
// byte at 460800 baud), as a real module does; the download and the upload
// should then take their line time, pages x 262 x 10 / baud, within 2 %,
// plus the download's erase wait. Unpaced: the line costs nothing, which
// shows what the tool itself spends per page.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "files/app_dir.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/uart.h"
#include "list/duration.h"
#include "sim/module_sim.h"
#include "window/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 460800;
constexpr int kModulePages = 2048;    // 4 Mbit
constexpr int kSounds = 8;
constexpr int kSoundPages = (kModulePages - 16) / kSounds;  // 254: the list fills the module

// Answers every question with OK, sleeps for real, pumps the event loop.
class BenchToolkit : public Toolkit {
 public:
  void ShowMessage(const QString& text) override { last = text; }
  int MessageBox(const QString&) override { return 1; }
  bool ExecuteFileDialog(const FileDialogRequest&, QString&) override { return false; }
  bool ExecuteFilesDialog(const FileDialogRequest&, QStringList&) override { return false; }
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  void Sleep(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  QString last;
};

double LineSeconds(int pages) { return (6.0 + pages * static_cast<double>(kPageFrameBytes)) * 10.0 / kBaud; }

struct Bench {
  explicit Bench(bool pace) {
    root = std::filesystem::temp_directory_path() / ("orvel-link-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    AppDir = root.string() + "/";
    SetToolkit(&tk);
    form = std::make_unique<TForm1>();
    SimOptions o;
    o.linkPath = (root / "com1").string();
    o.baud = kBaud;
    o.pace = pace;
    o.eraseMs = 9000;  // within the 4 Mbit model's 10-second wait
    sim = std::make_unique<ModuleSim>(o);
    if (!sim->Start()) std::abort();
    ::setenv("ORVEL_COM1", o.linkPath.c_str(), 1);
    form->UartBaud->setCurrentIndex(3);
    form->ProductType->setCurrentIndex(0);
    form->CheckVerify->setChecked(false);  // the design's download, which the figures measure
    for (int s = 0; s < kSounds; ++s) {
      const std::string name = "download/s" + std::to_string(s) + ".bin";
      std::string bytes = {'B', 'I', 'N', ' ', 1};
      bytes.resize(16, '\0');
      for (int i = 0; i < kSoundPages * 256; ++i) bytes.push_back(static_cast<char>(i * 7 + s));
      std::ofstream(AppDir + name, std::ios::binary) << bytes;
      form->AddSoundRow(QString::fromStdString("download\\s" + std::to_string(s) + ".bin"), kSoundPages * 256, RowRateOfCode(1));
    }
  }
  ~Bench() {
    form.reset();
    sim.reset();
    SetToolkit(nullptr);
    ::unsetenv("ORVEL_COM1");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::filesystem::path root;
  BenchToolkit tk;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<ModuleSim> sim;
};

void Download(benchmark::State& state, bool pace) {
  Bench b(pace);
  const double erase = ModelEraseSeconds(0);
  double moduleSeconds = 0, handlerSeconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    b.form->BtnDownloadClick(b.form->BtnDownload);
    const Clock::time_point returned = Clock::now();
    b.sim->WaitForCloses(++runs, std::chrono::minutes(2));
    const SimDownload d = b.sim->Downloads().back();
    if (!d.complete || !d.lostPages.empty() || d.pages.size() != kModulePages) state.SkipWithError("download incomplete");
    moduleSeconds = std::chrono::duration<double>(d.endedAt - start).count();
    handlerSeconds = std::chrono::duration<double>(returned - start).count();
    state.SetIterationTime(moduleSeconds);
  }
  const double line = LineSeconds(kModulePages);
  state.counters["line_s"] = line;
  state.counters["erase_s"] = erase;
  state.counters["module_took_s"] = moduleSeconds;   // click to the module taking page 0
  state.counters["handler_s"] = handlerSeconds;      // click to the handler's return
  if (pace) state.counters["over_line_pct"] = 100.0 * (moduleSeconds - erase - line) / line;
}

void Upload(benchmark::State& state, bool pace) {
  Bench b(pace);
  std::vector<uint8_t> flash(static_cast<std::size_t>(kModulePages) * 256, 0x5A);
  InitDirImage(kSounds, flash.data());
  for (int s = 0; s < kSounds; ++s)
    SetDirEntry(s, 1, static_cast<uint16_t>(16 + s * kSoundPages), kSoundPages, flash.data());
  b.sim->SetFlash(flash);
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    b.form->BtnUploadClick(b.form->BtnUpload);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (b.form->SoundRowCount() != kSounds) state.SkipWithError("upload incomplete");
    state.SetIterationTime(seconds);
  }
  const double line = LineSeconds(kModulePages);
  state.counters["line_s"] = line;
  state.counters["took_s"] = seconds;
  if (pace) state.counters["over_line_pct"] = 100.0 * (seconds - line) / line;
}

}  // namespace

BENCHMARK_CAPTURE(Download, paced_460800, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Upload, paced_460800, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Upload, unpaced, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
