; The Windows installer of Quilvex. scripts/windows calls makensis with
;   VERSION   the project's version (0.0.0), VERSION4 the same in four numbers (0.0.0.0),
;   STAGE     the folder with the programs and texts (what the zip holds), ICON the icon, OUTFILE the installer.
; Per-user by default (no administrator needed: an operator's own account is enough); /S installs and
; uninstalls silently, /D=FOLDER (last on the command line) chooses the folder.
; A 64-bit installer for 64-bit programs: it writes the registry and folders a 64-bit program sees.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define NAME "Quilvex"
!define PUBLISHER "The Quilvex developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quilvex"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quilvex"
InstallDirRegKey HKCU "Software\Quilvex\Install" "Folder"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "Quilvex"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION4}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION4}"
VIAddVersionKey /LANG=1033 "FileDescription" "Quilvex ${VERSION} setup"
VIAddVersionKey /LANG=1033 "OriginalFilename" "quilvex-${VERSION}-setup.exe"
VIAddVersionKey /LANG=1033 "LegalCopyright" ""

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; Cancel asks before it quits, in the installer and the uninstaller.
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\quilvex.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString RUNNING ${LANG_ENGLISH} "Quilvex is running. Close its window, then press Retry."
LangString RUNNING ${LANG_RUSSIAN} "Quilvex запущен. Закройте его окно и нажмите «Повтор»."

; $R0 becomes 1 while a Quilvex window is open: a top-level window titled "Quilvex" whose class is Qt's (an
; Explorer window on the folder has the same title).
!macro QuilvexRunning un
Function ${un}quilvexRunning
    Push $R1
    Push $R2
    StrCpy $R0 0
    FindWindow $R1 "" "Quilvex"
    ${un}next:
        IntCmp $R1 0 ${un}done
        System::Call 'user32::GetClassNameW(p R1, w .R2, i 256) i'
        StrCpy $R2 $R2 2
        StrCmp $R2 "Qt" 0 +3
            StrCpy $R0 1
            Goto ${un}done
        FindWindow $R1 "" "Quilvex" "" $R1
        Goto ${un}next
    ${un}done:
    Pop $R2
    Pop $R1
FunctionEnd

; The program's files cannot be replaced or removed while it runs: the operator closes it first. Silent runs
; (/S) stop with an error instead.
Function ${un}waitUntilClosed
    ${un}again:
        Call ${un}quilvexRunning
        IntCmp $R0 0 ${un}closed
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RUNNING)" /SD IDCANCEL IDRETRY ${un}again
        SetErrorLevel 2
        Quit
    ${un}closed:
FunctionEnd
!macroend
!insertmacro QuilvexRunning ""
!insertmacro QuilvexRunning "un."

Function .onInit
    Call waitUntilClosed
FunctionEnd

Function un.onInit
    Call un.waitUntilClosed
FunctionEnd

Section "Quilvex"
    SetOutPath "$INSTDIR"
    File "${STAGE}\quilvex.exe"
    File "${STAGE}\quilvex-cli.exe"
    File "${STAGE}\LICENSE.txt"
    File "${STAGE}\README.txt"
    SetOutPath "$INSTDIR\qt-licence"
    File "${STAGE}\qt-licence\*.txt"
    SetOutPath "$INSTDIR"

    CreateShortCut "$SMPROGRAMS\Quilvex.lnk" "$INSTDIR\quilvex.exe"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKCU "Software\Quilvex\Install" "Folder" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quilvex"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quilvex.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    ; What the installed files take, in KiB, as the list of programs shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\Quilvex.lnk"
    Delete "$INSTDIR\quilvex.exe"
    Delete "$INSTDIR\quilvex-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\qt-licence\*.txt"
    RMDir "$INSTDIR\qt-licence"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\Quilvex\Install"
    ; The remembered connections (HKCU\Software\Quilvex\quilvex) are the operator's and stay.
SectionEnd
