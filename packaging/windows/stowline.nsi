; The Windows installer: the program folder into Program Files, a Start-menu
; entry, an uninstaller that leaves the user's settings and readings, and as
; an option the Windows service. A running copy (the window, stowline-cli.exe
; or the service) is stopped before its files are replaced: asked first in an
; interactive install, without asking and started again in a silent one.
;   makensis -DVERSION=... -DPROGRAM_DIR=... -DOUTFILE=... -DICON=... -DREADME=...
;            [-DURL=...] stowline.nsi
;   Stowline-<version>-setup.exe [/S] [/SERVICE] [/D=folder]
; A 64-bit installer: 64-bit Windows only, and it runs under wine64 alone.
Target amd64-unicode
Unicode true
!include "x64.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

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
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Stowline"
; The hidden window of a running copy: its class, and its title the kind.
!define RUNNING_CLASS "Stowline.Running"
!define SC '"$SYSDIR\sc.exe"'

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\stowline.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run Stowline"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; What the install stopped, to start it again afterwards.
Var StoppedWindow
Var StoppedHeadless
Var StoppedService

; Stops every running copy of one kind: WM_CLOSE to its hidden window, which
; the program takes as a stop request, then waits (at most 10 s each) until
; the program has ended. In: $R0 the kind. Out: $R1 how many were stopped.
!macro StopKind un
Function ${un}StopKind
  StrCpy $R1 0
  next:
    FindWindow $R3 "${RUNNING_CLASS}" "$R0"
    IntCmp $R3 0 done
    ${If} $R1 == 0
      IfSilent +3
      MessageBox MB_OKCANCEL|MB_ICONQUESTION "Stowline ($R0) is running. Setup stops it first: the frame at hand is finished and its files are closed.$\r$\n$\r$\nStop it now?" IDOK +2
      Abort "Stowline is still running."
    ${EndIf}
    DetailPrint "Stopping Stowline ($R0)"
    SendMessage $R3 ${WM_CLOSE} 0 0
    StrCpy $R4 0
    waiting:
      Sleep 100
      IsWindow $R3 0 ended
      IntOp $R4 $R4 + 1
      IntCmp $R4 100 0 waiting
      Abort "Stowline ($R0) did not stop within 10 seconds."
    ended:
    IntOp $R1 $R1 + 1
    Goto next
  done:
FunctionEnd
!macroend
!insertmacro StopKind ""
!insertmacro StopKind "un."

; Stops the service when it runs and waits until it has. Out: $R1 1 when it ran.
!macro Contains un out text part
  !if "${un}" == ""
    ${StrStr} ${out} ${text} "${part}"
  !else
    ${UnStrStr} ${out} ${text} "${part}"
  !endif
!macroend

!macro StopService un
Function ${un}StopService
  StrCpy $R1 0
  nsExec::ExecToStack '${SC} query Stowline'
  Pop $R2
  Pop $R3
  !insertmacro Contains "${un}" $R2 $R3 "RUNNING"
  StrCmp $R2 "" done
  IfSilent +3
  MessageBox MB_OKCANCEL|MB_ICONQUESTION "The Stowline service is running. Setup stops it first: the frame at hand is finished and its files are closed.$\r$\n$\r$\nStop it now?" IDOK +2
  Abort "The Stowline service is still running."
  DetailPrint "Stopping the Stowline service"
  nsExec::Exec '${SC} stop Stowline'
  Pop $R2
  StrCpy $R4 0
  waiting:
    Sleep 100
    nsExec::ExecToStack '${SC} query Stowline'
    Pop $R2
    Pop $R3
    !insertmacro Contains "${un}" $R2 $R3 "STOPPED"
    StrCmp $R2 "" 0 stopped
    IntOp $R4 $R4 + 1
    IntCmp $R4 100 0 waiting
    Abort "The Stowline service did not stop within 10 seconds."
  stopped:
  StrCpy $R1 1
  done:
FunctionEnd
!macroend
!insertmacro StopService ""
!insertmacro StopService "un."

Section "Stowline" SecProgram
  SectionIn RO
  SetRegView 64
  StrCpy $R0 "window"
  Call StopKind
  StrCpy $StoppedWindow $R1
  StrCpy $R0 "headless"
  Call StopKind
  StrCpy $StoppedHeadless $R1
  Call StopService
  StrCpy $StoppedService $R1
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}\stowline.exe"
  File "${PROGRAM_DIR}\stowline-cli.exe"
  File "${PROGRAM_DIR}\stowline-gateway.exe"
  File "${PROGRAM_DIR}\ON.gif"
  File "${PROGRAM_DIR}\OFF.gif"
  File "${PROGRAM_DIR}\LedOn.gif"
  File "${PROGRAM_DIR}\LedOff.gif"
  File "${PROGRAM_DIR}\TeskLog.jpg"
  File "${PROGRAM_DIR}\stowline.png"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Stowline"
  CreateShortcut "$SMPROGRAMS\Stowline\Stowline.lnk" "$INSTDIR\stowline.exe" "" \
    "$INSTDIR\stowline.exe" 0
  CreateShortcut "$SMPROGRAMS\Stowline\Uninstall Stowline.lnk" "$INSTDIR\uninstall.exe" "" \
    "$INSTDIR\stowline.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Stowline"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\stowline.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Stowline maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
!ifdef URL
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLUpdateInfo" "${URL}"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The service: started at boot by the service manager, no user logged in;
; Setup.ini and readings under %ProgramData%\Stowline\, its events in the
; Application log under the source Stowline.
Section /o "Windows service (runs at boot, without anyone logged in)" SecService
  SetRegView 64
  SetShellVarContext all
  CreateDirectory "$APPDATA\Stowline"
  nsExec::Exec '${SC} create Stowline binPath= "\"$INSTDIR\stowline-cli.exe\" --service" start= auto DisplayName= "Stowline"'
  Pop $0
  ${If} $0 != 0
    ; Installed before: pointed at this folder's program.
    nsExec::Exec '${SC} config Stowline binPath= "\"$INSTDIR\stowline-cli.exe\" --service" start= auto'
    Pop $0
  ${EndIf}
  nsExec::Exec '${SC} description Stowline "Collects sensor readings from field gateways into CSV day files."'
  Pop $0
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\stowline-cli.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  StrCpy $StoppedService 1
SectionEnd

; What was stopped is started again: the service always; the window and the
; console program in a silent install (an interactive one offers "Run
; Stowline" at its end).
Section "-Start again"
  ${If} $StoppedService == 1
    nsExec::Exec '${SC} start Stowline'
    Pop $0
  ${EndIf}
  IfSilent 0 done
  ${If} $StoppedWindow > 0
    Exec '"$INSTDIR\stowline.exe"'
  ${EndIf}
  ${If} $StoppedHeadless > 0
    Exec '"$INSTDIR\stowline-cli.exe"'
  ${EndIf}
  done:
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SERVICE" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecService} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; Only the installed files go: Setup.ini and readings a user keeps beside the
; program, %APPDATA%\Stowline, %ProgramData%\Stowline and Documents\Stowline
; stay, and so does the folder while it holds them.
Section "Uninstall"
  SetRegView 64
  StrCpy $R0 "window"
  Call un.StopKind
  StrCpy $R0 "headless"
  Call un.StopKind
  Call un.StopService
  nsExec::Exec '${SC} delete Stowline'
  Pop $0
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  Delete "$INSTDIR\stowline.exe"
  Delete "$INSTDIR\stowline-cli.exe"
  Delete "$INSTDIR\stowline-gateway.exe"
  Delete "$INSTDIR\ON.gif"
  Delete "$INSTDIR\OFF.gif"
  Delete "$INSTDIR\LedOn.gif"
  Delete "$INSTDIR\LedOff.gif"
  Delete "$INSTDIR\TeskLog.jpg"
  Delete "$INSTDIR\stowline.png"
  Delete "$INSTDIR\README.txt"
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
