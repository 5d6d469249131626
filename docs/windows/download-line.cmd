@echo off
rem Writes one sound set into module after module.
rem   download-line.cmd PORT LIST.lst
rem Each round: Enter, then the download, which finds the module's rate and
rem size itself and reads every page back; OK or FAILED. Q and Enter end it
rem and put the console's code page back as it was.
setlocal
if "%~2"=="" (
  echo usage: download-line.cmd PORT LIST.lst
  exit /b 2
)
rem "Active code page: 936" (some languages end it with a dot).
set "CODEPAGE="
for /f "tokens=2 delims=:" %%c in ('chcp') do set "CODEPAGE=%%c"
if defined CODEPAGE set "CODEPAGE=%CODEPAGE: =%"
if defined CODEPAGE set "CODEPAGE=%CODEPAGE:.=%"
chcp 65001 >nul
set "PORT=%~1"
set "LIST=%~2"
set "CLI=%~dp0orvel-cli.exe"
set /a GOOD=0, BAD=0

:next
echo.
echo Next module on %PORT% in download mode, then Enter; Q and Enter end (done: %GOOD% OK, %BAD% FAILED)
set "KEY="
set /p "KEY="
if /i "%KEY%"=="q" goto end
"%CLI%" download --port %PORT% --quiet "%LIST%"
if errorlevel 1 (
  echo FAILED
  set /a BAD+=1
) else (
  echo OK
  set /a GOOD+=1
)
goto next

:end
if defined CODEPAGE chcp %CODEPAGE% >nul
echo %GOOD% OK, %BAD% FAILED
