// One audio file dropped onto the window with the menu at its defaults
// (16000 Hz, the searching encoder), timed from the drop until its row is
// listed and the notice is shown, with the time of every event pump on the
// way: the longest gap between two pumps is the longest the window went
// without repainting or seeing Esc. bench/drop_bench.sh runs it beside
// orvel-cli convert --quality best of the same file.
//
//   drop_bench AUDIO_FILE APP_DIR
//
// APP_DIR is made and must not hold anything yet: the sound file lands in
// APP_DIR/download/. Prints one figure a line, "name value". Exit status 0
// when one row was listed, 1 otherwise, 2 on a usage error.
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/app_dir.h"
#include "window/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes every notice, answers every question with OK, and notes the time of
// each pump before pumping as the product's toolkit does.
class BenchToolkit : public Toolkit {
 public:
  void ShowMessage(const QString& text) override {
    notices << text;
    noticeAt = Clock::now();
  }
  int MessageBox(const QString&) override { return 1; }
  bool ExecuteFileDialog(const FileDialogRequest&, QString&) override { return false; }
  bool ExecuteFilesDialog(const FileDialogRequest&, QStringList&) override { return false; }
  void ProcessMessages() override {
    pumps.push_back(Clock::now());
    QApplication::processEvents(QEventLoop::AllEvents);
  }
  void Sleep(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

  QStringList notices;
  Clock::time_point noticeAt;
  std::vector<Clock::time_point> pumps;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User and system time of the whole process, every thread, in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drop_bench AUDIO_FILE APP_DIR\n");
    return 2;
  }
  const std::filesystem::path audio = std::filesystem::absolute(argv[1]);
  const std::filesystem::path appDir = std::filesystem::absolute(argv[2]);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(audio, ec)) {
    std::fprintf(stderr, "drop_bench: no file %s\n", audio.c_str());
    return 2;
  }
  std::filesystem::create_directories(appDir, ec);
  if (!std::filesystem::is_empty(appDir, ec) || ec) {
    std::fprintf(stderr, "drop_bench: %s is not a fresh, empty folder\n", appDir.c_str());
    return 2;
  }

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  AppDir = MakeAppDir(appDir.string());
  BenchToolkit tk;
  SetToolkit(&tk);
  int rows = 0;
  {
    TForm1 form;
    // Shown, so that the pumps paint the progress bar into the offscreen
    // window as they would on a screen.
    form.show();
    QApplication::processEvents(QEventLoop::AllEvents);
    tk.pumps.clear();

    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    form.AddDroppedFiles({QString::fromStdString(audio.string())});
    const Clock::time_point end = Clock::now();
    const double cpu = CpuSeconds() - cpuBefore;
    rows = form.SoundRowCount();

    // Gaps from the drop's start, through every pump, to its end: the
    // first and the last stretch count as much as those between pumps.
    std::vector<Clock::time_point> marks;
    marks.push_back(start);
    marks.insert(marks.end(), tk.pumps.begin(), tk.pumps.end());
    marks.push_back(end);
    Clock::duration longest{};
    std::size_t longestAt = 0;
    for (std::size_t i = 1; i < marks.size(); ++i)
      if (marks[i] - marks[i - 1] > longest) {
        longest = marks[i] - marks[i - 1];
        longestAt = i;
      }

    const Clock::time_point listed = tk.notices.isEmpty() ? end : tk.noticeAt;
    std::printf("drop_s %.3f\n", Ms(listed - start) / 1000);
    std::printf("returned_s %.3f\n", Ms(end - start) / 1000);
    std::printf("cpu_s %.3f\n", cpu);
    std::printf("pumps %zu\n", tk.pumps.size());
    std::printf("longest_gap_ms %.1f\n", Ms(longest));
    std::printf("longest_gap_at_s %.3f\n", Ms(marks[longestAt - 1] - start) / 1000);
    // How often the bound was missed: on a shared machine one stretch may
    // be the scheduler's, not the conversion's.
    std::size_t over = 0;
    for (std::size_t i = 1; i < marks.size(); ++i)
      if (marks[i] - marks[i - 1] > std::chrono::milliseconds(100)) ++over;
    std::printf("gaps_over_100ms %zu of %zu\n", over, marks.size() - 1);
    std::printf("rows %d\n", rows);
    for (int i = 0; i < rows; ++i)
      std::printf("row %s %s\n", form.SoundRowPath(i).toUtf8().constData(),
                  form.FileList->item(i, 3)->text().toUtf8().constData());
    for (const QString& n : tk.notices) std::printf("notice %s\n", QString(n).replace('\n', " / ").toUtf8().constData());
  }
  SetToolkit(nullptr);
  return rows == 1 ? 0 : 1;
}
