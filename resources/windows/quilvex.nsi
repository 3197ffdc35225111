; The Windows installer of Quilvex. scripts/windows calls makensis with
;   VERSION   the project's version (0.0.0), VERSION4 the same in four numbers (0.0.0.0),
;   STAGE     the folder with the programs and texts (what the zip holds), ICON the icon, OUTFILE the installer.
; Per-user by default (no administrator needed: an operator's own account is enough); /S installs and
; uninstalls silently, /D=FOLDER (last on the command line) chooses the folder.
; The uninstall entry's quiet command runs the uninstaller in place (_?=), so that its exit status is the
; uninstall's own; a copy of it in the temporary folder then removes it and the folder once it has ended.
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

LangString RUNNING ${LANG_ENGLISH} "Quilvex is running (its window or quilvex-cli). Close it, then press Retry."
LangString RUNNING ${LANG_RUSSIAN} "Quilvex запущен (окно или quilvex-cli). Закройте его и нажмите «Повтор»."
LangString NOTREMOVED ${LANG_ENGLISH} "Cannot remove $R1: it is in use. Close what uses it, then run the uninstaller again."
LangString NOTREMOVED ${LANG_RUSSIAN} "Не удалось удалить $R1: он занят. Закройте то, что его использует, и запустите удаление снова."

; $R0 becomes 1 while a Quilvex program runs: the window and quilvex-cli hold the mark "Local\Quilvex.Running"
; (a named mutex) while they run. A window of a version from before the mark is found by its title "Quilvex" and
; a class that is Qt's (an Explorer window on the folder has the same title).
!macro QuilvexRunning un
Function ${un}quilvexRunning
    Push $R1
    Push $R2
    StrCpy $R0 0
    ; SYNCHRONIZE: enough to open a mutex that exists.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Quilvex.Running") p .R1'
    IntCmp $R1 0 ${un}windows
        System::Call 'kernel32::CloseHandle(p R1)'
        StrCpy $R0 1
        Goto ${un}done
    ${un}windows:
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
    ; The copy that removes the uninstaller after an in-place run: it waits for that run to end, removes it and
    ; the folder, and does nothing else.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVE-UNINSTALLER" $R1
    IfErrors +3
        Call un.removeUninstaller
        Quit
    Call un.waitUntilClosed
FunctionEnd

; The in-place uninstaller ends a moment after it started this copy; its file can be removed from then on. Gives
; up after about 30 s and leaves the folder (nothing else is in it any more).
Function un.removeUninstaller
    SetOutPath "$TEMP" ; not the folder it removes
    StrCpy $R2 0
    again:
        ClearErrors
        Delete "$INSTDIR\uninstall.exe"
        IfErrors 0 gone
        IntOp $R2 $R2 + 1
        IntCmp $R2 300 gone
        Sleep 100
        Goto again
    gone:
    RMDir "$INSTDIR"
FunctionEnd

; Removes a program's file, or stops the uninstall with status 2 before anything that tells of the installation
; (the entry, the shortcut) is gone, so that the uninstaller can be run again.
!macro RemoveProgram file
    ClearErrors
    Delete "$INSTDIR\${file}"
    IfErrors 0 +5
        StrCpy $R1 "$INSTDIR\${file}"
        MessageBox MB_OK|MB_ICONSTOP "$(NOTREMOVED)" /SD IDOK
        SetErrorLevel 2
        Quit
!macroend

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
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    ; What the installed files take, in KiB, as the list of programs shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
    ; The programs first: one that something still holds stops the uninstall while the rest is whole.
    !insertmacro RemoveProgram "quilvex-cli.exe"
    !insertmacro RemoveProgram "quilvex.exe"
    Delete "$SMPROGRAMS\Quilvex.lnk"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\qt-licence\*.txt"
    RMDir "$INSTDIR\qt-licence"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\Quilvex\Install"
    ; The remembered connections (HKCU\Software\Quilvex\quilvex) are the operator's and stay.

    ; Run from the temporary folder (the usual way, without _?=) the uninstaller can remove its own file. Run in
    ; place it cannot while it runs: a copy of it does, once this run has ended.
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    IfErrors 0 removed
        GetTempFileName $R0
        CopyFiles /SILENT "$INSTDIR\uninstall.exe" "$R0.exe"
        Delete "$R0"
        Exec '"$R0.exe" /S /REMOVE-UNINSTALLER _?=$INSTDIR'
        Goto done
    removed:
    RMDir "$INSTDIR"
    done:
SectionEnd
