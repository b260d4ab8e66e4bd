@echo off
rem Installs KorvaneDeviceHost.exe for the current user on Windows and
rem registers it as the native-messaging host "com.korvane.device_host" with
rem Google Chrome, Chromium, Microsoft Edge, Brave and Firefox.
rem
rem   install-host-windows.bat /chrome EXTENSION_ID [/firefox ADDON_ID] [/exe PATH]
rem   install-host-windows.bat /firefox ADDON_ID [/exe PATH]
rem   install-host-windows.bat /uninstall
rem
rem   /chrome X    allow a Chromium-family extension: its 32-letter id or its
rem                origin chrome-extension://ID/ (repeatable)
rem   /firefox X   allow a Firefox add-on id such as name@example.org (repeatable)
rem   /exe PATH    the host to install (default: KorvaneDeviceHost.exe beside
rem                this script)
rem   /uninstall   remove the host, its manifests and its registry keys
rem
rem The host goes to %LOCALAPPDATA%\KorvaneDeviceHost with one manifest for the
rem Chromium family and one for Firefox; each browser's key under
rem HKCU\Software\...\NativeMessagingHosts\com.korvane.device_host names its
rem manifest. Running the same install twice changes nothing.
setlocal EnableExtensions DisableDelayedExpansion

set "HOST_NAME=com.korvane.device_host"
set "INSTALL_DIR=%LOCALAPPDATA%\KorvaneDeviceHost"
set "CHROMIUM_MANIFEST=%INSTALL_DIR%\%HOST_NAME%.chromium.json"
set "FIREFOX_MANIFEST=%INSTALL_DIR%\%HOST_NAME%.firefox.json"
set "KEY_CHROME=HKCU\Software\Google\Chrome\NativeMessagingHosts\%HOST_NAME%"
set "KEY_CHROMIUM=HKCU\Software\Chromium\NativeMessagingHosts\%HOST_NAME%"
set "KEY_EDGE=HKCU\Software\Microsoft\Edge\NativeMessagingHosts\%HOST_NAME%"
set "KEY_BRAVE=HKCU\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\%HOST_NAME%"
set "KEY_FIREFOX=HKCU\Software\Mozilla\NativeMessagingHosts\%HOST_NAME%"

if "%LOCALAPPDATA%"=="" (
  echo install-host-windows: LOCALAPPDATA is not set 1>&2
  exit /b 2
)

set "EXE=%~dp0KorvaneDeviceHost.exe"
set "ORIGINS="
set "ADDONS="
set "UNINSTALL="

:next_argument
if "%~1"=="" goto arguments_done
if /i "%~1"=="/uninstall" (
  set "UNINSTALL=1"
  shift
  goto next_argument
)
if "%~2"=="" goto missing_value
if /i "%~1"=="/exe" (
  set "EXE=%~f2"
  shift
  shift
  goto next_argument
)
if /i "%~1"=="/chrome" goto option_chrome
if /i "%~1"=="/firefox" goto option_firefox
echo install-host-windows: unknown option %1 1>&2
exit /b 2

rem Each call is tested with "if errorlevel": Wine's cmd takes "call ... ||"
rem as failed whatever the label returned.
:option_chrome
call :add_origin "%~2"
if errorlevel 1 exit /b 2
shift
shift
goto next_argument

:option_firefox
call :add_addon "%~2"
if errorlevel 1 exit /b 2
shift
shift
goto next_argument

:missing_value
echo install-host-windows: %1 needs a value 1>&2
exit /b 2

:arguments_done
if defined UNINSTALL goto uninstall
if not defined ORIGINS if not defined ADDONS (
  echo install-host-windows: name the extensions to allow: /chrome ID and/or /firefox ADDON_ID 1>&2
  exit /b 2
)
if not exist "%EXE%" (
  echo install-host-windows: no host at %EXE% 1>&2
  exit /b 2
)

if not exist "%INSTALL_DIR%" mkdir "%INSTALL_DIR%"
copy /y "%EXE%" "%INSTALL_DIR%\KorvaneDeviceHost.exe" >nul
if errorlevel 1 exit /b 1
set "INSTALLED=%INSTALL_DIR%\KorvaneDeviceHost.exe"
echo installed  %INSTALLED%
rem JSON wants every backslash of the path doubled.
set "JSON_PATH=%INSTALLED:\=\\%"

if not defined ORIGINS goto firefox
call :write_manifest "%CHROMIUM_MANIFEST%" allowed_origins ORIGINS
if errorlevel 1 exit /b 1
for %%K in ("%KEY_CHROME%" "%KEY_CHROMIUM%" "%KEY_EDGE%" "%KEY_BRAVE%") do call :register %%K "%CHROMIUM_MANIFEST%"
if errorlevel 1 exit /b 1
:firefox
if not defined ADDONS goto installed
call :write_manifest "%FIREFOX_MANIFEST%" allowed_extensions ADDONS
if errorlevel 1 exit /b 1
call :register "%KEY_FIREFOX%" "%FIREFOX_MANIFEST%"
if errorlevel 1 exit /b 1
:installed
echo done: install-host-windows.bat /uninstall removes all of the above
exit /b 0

:uninstall
for %%K in ("%KEY_CHROME%" "%KEY_CHROMIUM%" "%KEY_EDGE%" "%KEY_BRAVE%" "%KEY_FIREFOX%") do (
  reg delete %%K /f >nul 2>&1 && echo removed    %%~K
)
for %%F in ("%CHROMIUM_MANIFEST%" "%FIREFOX_MANIFEST%" "%INSTALL_DIR%\KorvaneDeviceHost.exe") do (
  if exist %%F del /f /q %%F && echo removed    %%~F
)
if exist "%INSTALL_DIR%" rmdir "%INSTALL_DIR%" 2>nul && echo removed    %INSTALL_DIR%
exit /b 0

rem --- helpers -------------------------------------------------------------

rem :add_origin ID_OR_ORIGIN appends "chrome-extension://ID/" to ORIGINS.
:add_origin
set "ITEM=%~1"
if /i not "%ITEM:~0,19%"=="chrome-extension://" goto origin_id
if not "%ITEM:~-1%"=="/" goto bad_origin
set "ITEM=%ITEM:~19,-1%"
:origin_id
rem 32 characters: the 32nd is there, a 33rd is not.
set "LAST=%ITEM:~31,1%"
set "REST=%ITEM:~32%"
if not defined LAST goto bad_origin
if defined REST goto bad_origin
if defined ORIGINS (set "ORIGINS=%ORIGINS%, "chrome-extension://%ITEM%/"") else (set "ORIGINS="chrome-extension://%ITEM%/"")
exit /b 0
:bad_origin
echo install-host-windows: not an extension id or origin: %1 1>&2
exit /b 2

rem :add_addon ADDON_ID appends "ADDON_ID" to ADDONS.
:add_addon
set "ITEM=%~1"
rem name@domain, or a {GUID}.
if "%ITEM:@=%"=="%ITEM%" if "%ITEM:{=%"=="%ITEM%" goto bad_addon
if defined ADDONS (set "ADDONS=%ADDONS%, "%ITEM%"") else (set "ADDONS="%ITEM%"")
exit /b 0
:bad_addon
echo install-host-windows: not a Firefox add-on id: %1 1>&2
exit /b 2

rem :write_manifest FILE KEY LIST_VARIABLE writes the manifest one line at a
rem time: Wine's cmd does not redirect a parenthesised block.
:write_manifest
setlocal EnableDelayedExpansion
set "LIST=!%~3!"
> "%~1" echo {
>> "%~1" echo   "name": "%HOST_NAME%",
>> "%~1" echo   "description": "Korvane device host: HID devices and serial ports for web pages",
>> "%~1" echo   "path": "!JSON_PATH!",
>> "%~1" echo   "type": "stdio",
>> "%~1" echo   "%~2": [!LIST!]
>> "%~1" echo }
endlocal
if not exist "%~1" exit /b 1
echo wrote      %~1
exit /b 0

rem :register KEY MANIFEST points a browser's key at a manifest.
:register
reg add "%~1" /ve /t REG_SZ /d "%~2" /f >nul
if errorlevel 1 exit /b 1
echo registered %~1
exit /b 0
