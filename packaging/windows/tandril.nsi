; tandril-setup.exe: installs tandril.exe into Program Files\Tandril and runs it
; as the Windows service "Tandril". Built by scripts/package.sh:
;   makensis -DVERSION=1.2.3 -DEXE=path\to\tandril.exe -DOUT=tandril-setup.exe tandril.nsi
; /S installs without a window: the update path (stop the service, replace the
; files, start it again). The data directory (C:\ProgramData\Tandril: config.yaml,
; the tenants' databases and status) is never touched by the installer or the
; uninstaller; tandril.exe --install only re-applies its permissions.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef VERSION
  !error "VERSION is required (-DVERSION=1.2.3)"
!endif
!ifndef EXE
  !error "EXE is required (-DEXE=path/to/tandril.exe)"
!endif
!ifndef OUT
  !define OUT "tandril-setup.exe"
!endif
; VIProductVersion wants four numbers: the version's numbers without a pre-release part.
!ifndef VERSION_NUMBERS
  !define VERSION_NUMBERS "0.0.0"
!endif
!ifndef PUBLISHER
  !define PUBLISHER "Tandril GmbH"
!endif

; The uninstaller is written by the setup on the operator's machine; SIGN_SCRIPT
; (a program that signs the file it is given in place) signs it while it is built.
!ifdef SIGN_SCRIPT
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

!define SERVICE "Tandril"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tandril"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

Name "Tandril"
Caption "Tandril ${VERSION} Setup"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Tandril"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMBERS}.0"
VIAddVersionKey "ProductName" "Tandril"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Tandril Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Polls `sc.exe query Tandril` every half second until the state is STATE, for
; at most LIMIT half seconds; $0 is "ok" or "timeout". A service that is not
; registered (any more) counts as stopped.
!macro WAIT_FOR_SERVICE UN STATE LIMIT
  StrCpy $1 0
  ${Do}
    !if "${STATE}" == "STOPPED"
      ClearErrors
      ReadRegDWORD $4 HKLM "SYSTEM\CurrentControlSet\Services\${SERVICE}" "Start"
      ${If} ${Errors}
        StrCpy $0 "ok"
        ${Break}
      ${EndIf}
    !endif
    nsExec::ExecToStack 'sc.exe query ${SERVICE}'
    Pop $2 ; exit code
    Pop $3 ; output
    ${${UN}StrStr} $4 $3 "${STATE}"
    ${If} $4 != ""
      StrCpy $0 "ok"
      ${Break}
    ${EndIf}
    ${If} $1 >= ${LIMIT}
      StrCpy $0 "timeout"
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
!macroend

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Tandril"
  SetOutPath "$INSTDIR"

  ; An installed service holds tandril.exe open: stop it before replacing the file.
  ; Its configuration and state stay where they are.
  ClearErrors
  ReadRegDWORD $4 HKLM "SYSTEM\CurrentControlSet\Services\${SERVICE}" "Start"
  ${IfNot} ${Errors}
    DetailPrint "Stopping the ${SERVICE} service"
    nsExec::ExecToLog 'sc.exe stop ${SERVICE}'
    Pop $0
  ${EndIf}
  ; Twice the 60 s the service gives itself to stop; the loop counts half seconds.
  !insertmacro WAIT_FOR_SERVICE "" "STOPPED" 240
  ${If} $0 != "ok"
    MessageBox MB_ICONSTOP "The ${SERVICE} service did not stop within two minutes. Nothing has been changed." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}

  ; A tray still running from the old version keeps its file open, which Windows
  ; lets rename but not overwrite: the old file moves aside and goes at the next
  ; start of Windows when it cannot go now.
  ${If} ${FileExists} "$INSTDIR\tandril.exe"
    Delete "$INSTDIR\tandril.old.exe"
    Rename "$INSTDIR\tandril.exe" "$INSTDIR\tandril.old.exe"
  ${EndIf}
  File "/oname=tandril.exe" "${EXE}"
  Delete /REBOOTOK "$INSTDIR\tandril.old.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Registers the service (replacing an existing registration), its access rights
  ; and the data directory's permissions.
  DetailPrint "Registering the ${SERVICE} service"
  nsExec::ExecToLog '"$INSTDIR\tandril.exe" --install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "tandril.exe --install failed (exit code $0). See the details above." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}

  DetailPrint "Starting the ${SERVICE} service"
  nsExec::ExecToLog 'sc.exe start ${SERVICE}'
  Pop $0
  !insertmacro WAIT_FOR_SERVICE "" "RUNNING" 60
  ${If} $0 != "ok"
    ; Installed all the same: the service starts with Windows, and the tray shows its state.
    DetailPrint "The ${SERVICE} service has not reported running within 30 s"
    MessageBox MB_ICONEXCLAMATION "The ${SERVICE} service was installed but has not started yet. It starts with Windows; the Tandril tray shows its state." /SD IDOK
  ${EndIf}

  ; Every user: the Start Menu entry, and the tray at sign-in.
  CreateShortCut "$SMPROGRAMS\Tandril.lnk" "$INSTDIR\tandril.exe" "" "$INSTDIR\tandril.exe" 0
  WriteRegStr HKLM "${RUN_KEY}" "Tandril" '"$INSTDIR\tandril.exe"'

  ; Add/Remove Programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tandril"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tandril.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Stops the service (waiting up to 60 s) and removes its registration.
  DetailPrint "Removing the ${SERVICE} service"
  nsExec::ExecToLog '"$INSTDIR\tandril.exe" --uninstall'
  Pop $0
  !insertmacro WAIT_FOR_SERVICE "Un" "STOPPED" 120

  DeleteRegValue HKLM "${RUN_KEY}" "Tandril"
  Delete "$SMPROGRAMS\Tandril.lnk"
  Delete /REBOOTOK "$INSTDIR\tandril.exe"
  Delete /REBOOTOK "$INSTDIR\tandril.old.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  DetailPrint "The configuration and the sync state stay in $APPDATA\Tandril."
  DetailPrint "Delete that folder to remove them too."
SectionEnd
