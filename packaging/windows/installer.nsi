; The Windows installer of KorvaneDeviceHost: the host, its two manifests and
; their registration with Google Chrome (and Vivaldi, which reads Chrome's
; key), Chromium, Microsoft Edge, Brave and Firefox, an entry in Apps &
; features and an uninstaller.
;
; For the user who runs it (no administrator rights needed):
;   %LOCALAPPDATA%\Programs\KorvaneDeviceHost, keys under HKCU.
; For all users when run elevated (or with /AllUsers, which needs it):
;   %ProgramFiles%\KorvaneDeviceHost, keys under HKLM (64-bit view).
; /CurrentUser installs for the user only even when elevated; /S is silent.
;
; Each version's host goes into a folder of its own (INSTDIR\VERSION): a
; browser may be running the old host while the new one is installed, and
; Windows lets nobody replace a running program's file. The manifests then
; name the new folder; old folders go when nothing runs from them any more
; (at the next install or the uninstall). Installing a version that is there
; already leaves a running host's file as it is: its bytes are the same.
;
; Built by packaging/windows/build-installer.sh:
;   makensis -DVERSION=1.0.0 -DHOST_EXE=... -DOUTFILE=... installer.nsi

; A 64-bit installer for the 64-bit host: no registry or folder redirection
; to reason about (and Wine as the tests run it has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentUnInstall normal
ShowInstDetails nevershow
ShowUninstDetails nevershow

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define PRODUCT "Korvane Device Host"
!define HOST_NAME "com.korvane.device_host"
!define FOLDER "KorvaneDeviceHost"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvaneDeviceHost"
!define CHROMIUM_ORIGIN "chrome-extension://pmgipppkleachgcilafchndkaedgoopl/"
!define FIREFOX_ADDON "webhid@korvane.dev"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${FOLDER}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "the KorvaneDeviceHost authors"

Page instfiles
UninstPage instfiles

Var AllUsers ; 1: for every user (HKLM, Program Files)

; The registry keys each browser reads, and which manifest each names.
!macro ForEachBrowserKey MACRO
  !insertmacro ${MACRO} "Software\Google\Chrome\NativeMessagingHosts\${HOST_NAME}" "chromium" 0
  !insertmacro ${MACRO} "Software\Chromium\NativeMessagingHosts\${HOST_NAME}" "chromium" 1
  !insertmacro ${MACRO} "Software\Microsoft\Edge\NativeMessagingHosts\${HOST_NAME}" "chromium" 2
  !insertmacro ${MACRO} "Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\${HOST_NAME}" "chromium" 3
  !insertmacro ${MACRO} "Software\Mozilla\NativeMessagingHosts\${HOST_NAME}" "firefox" 4
!macroend

; Every key the install writes may make keys above it that were not there
; (NativeMessagingHosts, a browser's or its vendor's key, Uninstall in a
; fresh profile). The uninstaller must remove those and no other: for each
; key, the highest one it made is kept as a value of the Apps & features
; entry, named after the key, from the first install that made it. The
; highest missing keys are found before anything is written.
Var Made0
Var Made1
Var Made2
Var Made3
Var Made4
Var MadeEntry
!macro FindMadeKeys KEY FAMILY INDEX
  Push "${KEY}"
  Call HighestMissingKey
  Pop $Made${INDEX}
!macroend
!macro RecordMadeKeys KEY FAMILY INDEX
  Push "${KEY}"
  Push $Made${INDEX}
  Call RecordMadeKey
!macroend

!macro RegisterKey KEY FAMILY INDEX
  WriteRegStr SHCTX "${KEY}" "" "$INSTDIR\${HOST_NAME}.${FAMILY}.json"
!macroend

!macro UnregisterKey KEY FAMILY INDEX
  ReadRegStr $R0 SHCTX "${UNINSTALL_KEY}" "${KEY}"
  DeleteRegKey SHCTX "${KEY}"
  Push "${KEY}"
  Push $R0
  Call un.DeleteMadeParents
!macroend

; Chooses who the install is for, from the elevation and the switches, and
; sets the folder and the registry root (SHCTX) to match.
!macro ChooseScope UN
  Function ${UN}ChooseScope
    ${GetParameters} $R0
    UserInfo::GetAccountType
    Pop $R1
    StrCpy $AllUsers 0
    ${If} $R1 == "Admin"
      StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/CurrentUser" $R2
    ${IfNot} ${Errors}
      StrCpy $AllUsers 0
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/AllUsers" $R2
    ${IfNot} ${Errors}
      ${If} $R1 != "Admin"
        MessageBox MB_ICONSTOP "Installing for all users needs administrator rights: run the installer as administrator." /SD IDOK
        SetErrorLevel 740
        Quit
      ${EndIf}
      StrCpy $AllUsers 1
    ${EndIf}
    SetRegView 64
    ${If} $AllUsers == 1
      SetShellVarContext all
    ${Else}
      SetShellVarContext current
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro ChooseScope ""
!insertmacro ChooseScope "un."

Function .onInit
  Call ChooseScope
  ${If} $AllUsers == 1
    StrCpy $INSTDIR "$PROGRAMFILES64\${FOLDER}"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${FOLDER}"
  ${EndIf}
FunctionEnd

; One host manifest: FAMILY chromium (allowed_origins) or firefox
; (allowed_extensions). JSON needs the path's backslashes doubled, and the
; browsers read it as UTF-8, which FileWrite does not write (it writes the
; ANSI code page): a user name with an accent would break the path.
Function WriteManifest
  Exch $R0 ; family
  Push $R1
  Push $R2
  ${WordReplace} "$INSTDIR\${VERSION}\KorvaneDeviceHost.exe" "\" "\\" "+" $R1
  ${If} $R0 == "firefox"
    StrCpy $R2 '"allowed_extensions": ["${FIREFOX_ADDON}"]'
  ${Else}
    StrCpy $R2 '"allowed_origins": ["${CHROMIUM_ORIGIN}"]'
  ${EndIf}
  StrCpy $R2 '{$\r$\n  "name": "${HOST_NAME}",$\r$\n  "description": "Korvane device host: HID devices and serial ports for web pages",$\r$\n  "path": "$R1",$\r$\n  "type": "stdio",$\r$\n  $R2$\r$\n}$\r$\n'
  Push "$INSTDIR\${HOST_NAME}.$R0.json"
  Push $R2
  Call WriteUtf8File
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; WriteUtf8File(path, text): the text, converted to UTF-8, is the file's
; whole content.
Function WriteUtf8File
  Exch $R0 ; text
  Exch
  Exch $R1 ; path
  Push $0
  Push $1
  Push $2
  Push $3
  ; Bytes needed, the final NUL included.
  System::Call "kernel32::WideCharToMultiByte(i 65001, i 0, w R0, i -1, p 0, i 0, p 0, p 0) i .r0"
  System::Alloc $0
  Pop $1
  System::Call "kernel32::WideCharToMultiByte(i 65001, i 0, w R0, i -1, p r1, i r0, p 0, p 0) i .r2"
  IntOp $0 $0 - 1
  FileOpen $3 "$R1" w
  System::Call "kernel32::WriteFile(p r3, p r1, i r0, *i .r2, p 0)"
  FileClose $3
  System::Free $1
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R1
  Pop $R0
FunctionEnd

; Every folder INSTDIR\X.Y.Z but this version's; one whose host is still
; running cannot go and is left for the next time.
!macro RemoveVersions UN KEEP
  Function ${UN}RemoveVersions
    Push $R0
    Push $R1
    FindFirst $R0 $R1 "$INSTDIR\*.*"
    ${DoWhile} $R1 != ""
      ${If} ${FileExists} "$INSTDIR\$R1\KorvaneDeviceHost.exe"
      ${AndIf} $R1 != "${KEEP}"
        RMDir /r "$INSTDIR\$R1"
      ${EndIf}
      FindNext $R0 $R1
    ${Loop}
    FindClose $R0
    Pop $R1
    Pop $R0
  FunctionEnd
!macroend
!insertmacro RemoveVersions "" "${VERSION}"
!insertmacro RemoveVersions "un." ""

Section
  ; What is missing now, found before anything is written.
  Push "${UNINSTALL_KEY}"
  Call HighestMissingKey
  Pop $MadeEntry
  !insertmacro ForEachBrowserKey FindMadeKeys

  SetOutPath "$INSTDIR\${VERSION}"
  ; The same version running: its file stays (same bytes).
  SetOverwrite try
  File "/oname=KorvaneDeviceHost.exe" "${HOST_EXE}"
  SetOverwrite on
  SetOutPath "$INSTDIR"
  Push "chromium"
  Call WriteManifest
  Push "firefox"
  Call WriteManifest
  !insertmacro ForEachBrowserKey RegisterKey
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $AllUsers == 1
    StrCpy $R0 "/AllUsers"
  ${Else}
    StrCpy $R0 "/CurrentUser"
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "the KorvaneDeviceHost authors"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${VERSION}\KorvaneDeviceHost.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" $R0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" $R0 /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R1 $R2 $R3
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $R1

  !insertmacro ForEachBrowserKey RecordMadeKeys
  Push "${UNINSTALL_KEY}"
  Push $MadeEntry
  Call RecordMadeKey

  Call RemoveVersions
SectionEnd

; HighestMissingKey(key): pushes the highest key on the way from Software
; down to `key` that does not exist, or "" when `key` itself exists.
Function HighestMissingKey
  Exch $R0
  Push $R1
  Push $R2
  StrCpy $R1 ""
  ${Do}
    ClearErrors
    EnumRegKey $R2 SHCTX "$R0" 0
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    StrCpy $R1 $R0
    ${WordFind} "$R0" "\" "-1{" $R2
    ${If} $R2 == $R0
      ${Break}
    ${EndIf}
    StrCpy $R0 $R2
  ${Loop}
  StrCpy $R0 $R1
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; RecordMadeKey(key, made): keeps `made` for `key` unless an earlier install
; kept one (it found the keys missing that this one finds present).
Function RecordMadeKey
  Exch $R0 ; made
  Exch
  Exch $R1 ; key
  Push $R2
  ClearErrors
  ReadRegStr $R2 SHCTX "${UNINSTALL_KEY}" "$R1"
  ${If} ${Errors}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "$R1" "$R0"
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

Function un.onInit
  Call un.ChooseScope
FunctionEnd

; DeleteMadeParents(key, made): after `key` is deleted, the keys above it
; up to `made`, the highest one the install made, each only when nothing
; else has come to live in it since.
Function un.DeleteMadeParents
  Exch $R0 ; made
  Exch
  Exch $R1 ; key
  Push $R2
  ${If} $R0 != ""
  ${AndIf} $R0 != $R1
    ${Do}
      ${WordFind} "$R1" "\" "-1{" $R2
      ${If} $R2 == $R1
        ${Break}
      ${EndIf}
      StrCpy $R1 $R2
      DeleteRegKey /ifempty SHCTX "$R1"
      ${If} $R1 == $R0
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

Section Uninstall
  !insertmacro ForEachBrowserKey UnregisterKey
  ReadRegStr $R0 SHCTX "${UNINSTALL_KEY}" "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  Push "${UNINSTALL_KEY}"
  Push $R0
  Call un.DeleteMadeParents
  Delete "$INSTDIR\${HOST_NAME}.chromium.json"
  Delete "$INSTDIR\${HOST_NAME}.firefox.json"
  Call un.RemoveVersions
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Programs, when the install made it and nothing else lives there.
  ${If} $AllUsers == 0
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
SectionEnd
