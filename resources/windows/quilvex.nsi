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

!define NAME "Quilvex"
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
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\quilvex.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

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
