@echo off
rem Removes what install.cmd registered: for each module, with the regsvr32 of its own
rem architecture, first (/u /i /n) the file types, then the filter and the COM server. A step
rem that fails is reported and the others still run. Run it as administrator. Messages name
rem paths outside parenthesised blocks, where the ")" of "Program Files (x86)" would end the block.
setlocal
set "package=%~dp0"
set failed=
call :find_regsvr32
if defined x64regsvr32 call :unregister "%x64regsvr32%" "%package%x64\ostrelflv.ax" 64-bit
call :unregister "%x86regsvr32%" "%package%x86\ostrelflv.ax" 32-bit
if defined failed goto failed
echo The Ostrel FLV Splitter is uninstalled.
exit /b 0
:failed
>&2 echo Run uninstall.cmd as administrator (right-click it and choose "Run as administrator"), from the folder install.cmd was run from.
exit /b 1

:unregister
rem %1 the regsvr32 to use, %2 the module, %3 its architecture.
set module_failed=
if not exist "%~2" goto unregister_missing
"%~1" /s /u /i /n "%~2"
if errorlevel 1 call :unregister_failed "%~1" "/u /i /n" "%~2" %errorlevel%
"%~1" /s /u "%~2"
if errorlevel 1 call :unregister_failed "%~1" "/u" "%~2" %errorlevel%
if not defined module_failed echo Unregistered the %~3 module %~2
exit /b 0
:unregister_missing
>&2 echo uninstall.cmd: %~2 is missing, so the %~3 module cannot be unregistered.
set failed=1
exit /b 0
:unregister_failed
>&2 echo uninstall.cmd: "%~1" /s %~2 "%~3" failed with exit code %~4.
set module_failed=1
set failed=1
exit /b 0

:find_regsvr32
rem x86regsvr32: the 32-bit regsvr32; x64regsvr32: the 64-bit one, on 64-bit Windows only. A
rem 32-bit command prompt on 64-bit Windows sees System32 redirected to SysWOW64 and reaches
rem the 64-bit System32 as Sysnative.
set x64regsvr32=
if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" (
    set "x86regsvr32=%SystemRoot%\System32\regsvr32.exe"
    exit /b 0
)
set "x86regsvr32=%SystemRoot%\SysWOW64\regsvr32.exe"
set "x64regsvr32=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "x64regsvr32=%SystemRoot%\Sysnative\regsvr32.exe"
exit /b 0
