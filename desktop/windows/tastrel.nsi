; The Windows installer: a per-user install without administrator rights, into the user's own programs folder,
; with a Start menu entry and an uninstaller. The uninstaller removes what the installer put in place and leaves
; the user's settings (HKEY_CURRENT_USER\Tastrel). makensis gets VERSION, SOURCE (the folder of tastrel.exe,
; README.txt and LICENSE.txt) and OUTFILE from cmake/WindowsZip.cmake.
; A 64-bit installer, as the program is: it runs where the program runs (wine64 alone, too).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tastrel"

Name "Tastrel"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tastrel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tastrel"
VIAddVersionKey "FileDescription" "Tastrel installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Tastrel developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tastrel"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${SOURCE}\tastrel.exe"
  File "${SOURCE}\README.txt"
  File "${SOURCE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Tastrel.lnk" "$INSTDIR\tastrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tastrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tastrel developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tastrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Tastrel.lnk"
  Delete "$INSTDIR\tastrel.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
