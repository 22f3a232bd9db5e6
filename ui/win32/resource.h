// Resource ids of the Windows window: the dialog templates, their controls,
// the string table and the icon. Read by the resource compiler and by the
// window's code, so they are macros.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_SAVEOPTION_PAGE 102
#define IDD_MAIN 132
#define IDD_DEBUG_PAGE 133
#define IDD_GATEWAYS_PAGE 134
#define IDD_FILE_ERROR 135
#define IDD_EVENTS_PAGE 136
#define IDI_PROGRAM 139

// Main window (132).
#define IDC_PORT_BOX 1020
#define IDC_TAB 1028
#define IDC_NETWORK_PICTURE 1037
#define IDC_LOGO_PICTURE 1057
#define IDC_HOST_ADDRESS 1076
#define IDC_TX_LED 1077
#define IDC_RX_LED 1078
#define IDC_REG_STARTUP 1079
#define IDC_GATEWAY_LABEL0 1080 /* 1080 to 1085 */
#define IDC_PORT_NOTE 1103      /* beyond the template: why the Port box's text waits */

// About box (100).
#define IDC_VERSION_TITLE 1092
#define IDC_VERSION_TEXT 1093

// SaveOption page (102).
#define IDC_BACKUP_LABEL 1004
#define IDC_FOLDER_LABEL 1005
#define IDC_FOLDER_EDIT 1007
#define IDC_BROWSE 1010
#define IDC_BY_SENSOR 1086
#define IDC_UNIX_TIME 1089

// Debug page (133).
#define IDC_SEND 1036
#define IDC_COMMAND_SELECTOR 1038
#define IDC_RTU_LIST 1039
#define IDC_SELECT_COMMAND_LABEL 1047
#define IDC_SENT_HEX_LABEL 1048
#define IDC_SENT_ASCII_LABEL 1049
#define IDC_RECV_HEX_LABEL 1050
#define IDC_RECV_ASCII_LABEL 1051
#define IDC_RECEIVED_COMMAND_TITLE 1052
#define IDC_RECEIVED_COMMAND 1053
#define IDC_STATUS_TITLE 1054
#define IDC_STATUS 1055
#define IDC_SELECT_RTU_LABEL 1056
#define IDC_SENT_HEX 1068
#define IDC_SENT_ASCII 1069
#define IDC_DISPLAY_TIME 1070
#define IDC_RECV_HEX 1071
#define IDC_RECV_ASCII 1072
#define IDC_FOLLOW_LABEL 1104 /* beyond the template: the gateway followed */
#define IDC_FOLLOW_CHOICE 1105
#define IDC_TRACE_PAUSE 1106 /* the trace tools */
#define IDC_TRACE_CLEAR 1107
#define IDC_TRACE_SAVE 1108

// Gateways page (134).
#define IDC_GATEWAYS_TOTALS 1100
#define IDC_GATEWAYS_LIST 1101
#define IDC_GW_FILTER_LABEL 1120
#define IDC_GW_FILTER 1121
#define IDC_GW_SHOW_LABEL 1122
#define IDC_GW_SHOW 1123
#define IDC_GW_SORT_LABEL 1124
#define IDC_GW_SORT 1125
#define IDC_GW_DESCENDING 1126
#define IDC_GW_EXPORT 1127
#define IDC_READINGS_TITLE 1128
#define IDC_READINGS_LIST 1129
#define IDC_PLOT_LABEL 1130
#define IDC_PLOT_CHOICE 1131
#define IDC_PLOT 1132
#define IDC_GW_CLEAR_ERRORS 1133
#define IDC_PLOT_SPAN_LABEL 1134
#define IDC_PLOT_SPAN 1135

// The "Events" page (136).
#define IDC_EV_GATEWAY_LABEL 1140
#define IDC_EV_GATEWAY 1141
#define IDC_EV_KIND_LABEL 1142
#define IDC_EV_KIND 1143
#define IDC_EV_COUNT 1144
#define IDC_EV_LIST 1145

// The recorder's error box (135).
#define IDC_FILE_ERROR_ICON 1110
#define IDC_FILE_ERROR_TEXT 1111

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
