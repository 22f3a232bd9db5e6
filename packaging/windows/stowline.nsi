; The Windows installer: the program folder into Program Files, a Start-menu
; entry, an uninstaller that leaves the user's settings and readings.
; makensis -DVERSION=... -DPROGRAM_DIR=... -DOUTFILE=... stowline.nsi
; A 64-bit installer: 64-bit Windows only, and it runs under wine64 alone.
Target amd64-unicode
!include "x64.nsh"

Name "Stowline"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Stowline"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Stowline"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Stowline installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Stowline maintainers"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Stowline"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Stowline"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}\stowline.exe"
  File "${PROGRAM_DIR}\stowline-gateway.exe"
  File "${PROGRAM_DIR}\ON.gif"
  File "${PROGRAM_DIR}\OFF.gif"
  File "${PROGRAM_DIR}\LedOn.gif"
  File "${PROGRAM_DIR}\LedOff.gif"
  File "${PROGRAM_DIR}\TeskLog.jpg"
  File "${PROGRAM_DIR}\stowline.png"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Stowline"
  CreateShortcut "$SMPROGRAMS\Stowline\Stowline.lnk" "$INSTDIR\stowline.exe"
  CreateShortcut "$SMPROGRAMS\Stowline\Uninstall Stowline.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Stowline"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Stowline maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only the installed files go: Setup.ini and readings a user keeps beside the
; program, %APPDATA%\Stowline and Documents\Stowline stay, and so does the
; folder while it holds them.
Section "Uninstall"
  SetRegView 64
  Delete "$INSTDIR\stowline.exe"
  Delete "$INSTDIR\stowline-gateway.exe"
  Delete "$INSTDIR\ON.gif"
  Delete "$INSTDIR\OFF.gif"
  Delete "$INSTDIR\LedOn.gif"
  Delete "$INSTDIR\LedOff.gif"
  Delete "$INSTDIR\TeskLog.jpg"
  Delete "$INSTDIR\stowline.png"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Stowline\Stowline.lnk"
  Delete "$SMPROGRAMS\Stowline\Uninstall Stowline.lnk"
  RMDir "$SMPROGRAMS\Stowline"
  ; A start-up registration of this user would start a program that is gone.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Stowline"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
