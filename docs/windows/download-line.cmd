@echo off
rem Writes one sound set into module after module.
rem   download-line.cmd PORT LIST.lst
rem Each round: a key, then the download, which finds the module's rate and
rem size itself and reads every page back; OK or FAILED. Ctrl+C ends.
setlocal
if "%~2"=="" (
  echo usage: download-line.cmd PORT LIST.lst
  exit /b 2
)
chcp 65001 >nul
set "PORT=%~1"
set "LIST=%~2"
set "CLI=%~dp0orvel-cli.exe"
set /a GOOD=0, BAD=0

:next
echo.
echo Next module on %PORT% in download mode, then any key (done: %GOOD% OK, %BAD% FAILED)
pause >nul
"%CLI%" download --port %PORT% --quiet "%LIST%"
if errorlevel 1 (
  echo FAILED
  set /a BAD+=1
) else (
  echo OK
  set /a GOOD+=1
)
goto next
