@echo off
rem Registers the Ostrel FLV Splitter from the folder this file is in. Each module is registered
rem by the regsvr32 of its own architecture: first the COM server and the filter, then (/i /n)
rem the ".flv" extension and the FLV check bytes. Run it as administrator. Messages name paths
rem outside parenthesised blocks, where the ")" of "Program Files (x86)" would end the block.
setlocal
set "package=%~dp0"
call :find_regsvr32
call :register "%x86regsvr32%" "%package%x86\ostrelflv.ax" 32-bit
if errorlevel 1 exit /b 1
if not defined x64regsvr32 (
    echo 32-bit Windows: the 64-bit module is not installed.
    goto installed
)
call :register "%x64regsvr32%" "%package%x64\ostrelflv.ax" 64-bit
if errorlevel 1 exit /b 1
:installed
echo The Ostrel FLV Splitter is installed.
exit /b 0

:register
rem %1 the regsvr32 to use, %2 the module, %3 its architecture.
if not exist "%~2" goto register_missing
"%~1" /s "%~2"
if errorlevel 1 goto register_server_failed
"%~1" /s /i /n "%~2"
if errorlevel 1 goto register_types_failed
echo Registered the %~3 module %~2
exit /b 0
:register_missing
>&2 echo install.cmd: %~2 is missing. Extract the whole archive, then run install.cmd there.
exit /b 1
:register_server_failed
>&2 echo install.cmd: "%~1" /s "%~2" failed with exit code %errorlevel%: the %~3 module is not registered.
goto run_as_administrator
:register_types_failed
>&2 echo install.cmd: "%~1" /s /i /n "%~2" failed with exit code %errorlevel%: the %~3 module's file types are not registered.
:run_as_administrator
>&2 echo Run install.cmd as administrator: right-click it and choose "Run as administrator".
exit /b 1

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
