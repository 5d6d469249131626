#pragma once
// The main window: its controls, in the order the class declares them, and
// its twelve handlers. Each handler lives in a file of its own, named for its
// action (window/wav_import.cpp, window/download.cpp, ...).
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include "window/toolkit.h"

// A progress bar with the toolkit's Max/Position arithmetic: Position is
// kept within 0..Max, also when Max shrinks under it.
class TProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMax(int max);
  void SetPosition(int position);

 private:
  int max_ = 100;
  int position_ = 0;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QComboBox* UartPort;
  TFileDialog* OpenDialog;
  QLabel* Label1;
  QTableWidget* FileList;
  TProgressBar* ProgressBar;
  QLabel* LabelProgress;
  QLabel* Label5;
  QComboBox* UartBaud;
  QLabel* Label2;
  QComboBox* ProductType;
  TFileDialog* SaveDialog;
  QPushButton* BtnBrowse;
  QPushButton* BtnInput;
  QPushButton* BtnOutput;
  QPushButton* BtnClear;
  QPushButton* BtnDownload;
  QPushButton* BtnPlay;
  QPushButton* BtnStop;
  QPushButton* BtnTest;
  QPushButton* BtnUpload;
  QLineEdit* EditSaveName;
  QPushButton* BtnWave;
  // Beyond the design, in the band under the progress area: the memory
  // gauge, and 下载后校验 (a download reads the module back and compares
  // every page).
  QLabel* LabelMemory;
  QCheckBox* CheckVerify;

  // Handlers.
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void FileListDblClick(QObject* Sender);
  void BtnBrowseClick(QObject* Sender);
  void BtnInputClick(QObject* Sender);
  void BtnOutputClick(QObject* Sender);
  void BtnClearClick(QObject* Sender);
  void BtnDownloadClick(QObject* Sender);
  void BtnPlayClick(QObject* Sender);
  void BtnStopClick(QObject* Sender);
  void BtnTestClick(QObject* Sender);
  void BtnUploadClick(QObject* Sender);
  void BtnWaveClick(QObject* Sender);

  // Sound list rows (window/sound_list.cpp). Paths are relative to AppDir,
  // with "\" as separator.
  void AddSoundRow(const QString& path, qint64 dataBytes, int rate);
  int SoundRowCount() const;
  QString SoundRowPath(int index) const;
  void RemoveLastSoundRow();
  void ClearSoundRows();
  int FileListSelCount() const;       // 0 or 1
  int FileListSelectedIndex() const;  // -1 when no row is selected

  // The memory gauge (window/memory_gauge.cpp): the rows weighed against
  // the selected 产品型号, told again on every change of either.
  void ShowMemoryGauge();

  // The window procedure: PlayEndMessage goes to the preview, everything
  // else to the standard handling.
  bool FormWndProc(QEvent* message);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void PlayEnd();  // window/preview_player.cpp
  bool centred_ = false;
};

extern TForm1* Form1;
// The window message the audio callback posts when a buffer has finished.
extern int PlayEndMessage;

// AppDir + a row's path, as the file system spells it.
std::string RowFile(const QString& relative);
