# Copies one text file for a package: `cmake -DIN=<file> -DOUT=<file> -DLINE_END=CRLF|LF
# -P text-file.cmake`. CRLF is the Windows form: CR LF line ends and a UTF-8 byte-order
# mark, so that every Notepad (the older ones read text without a mark in the ANSI code
# page) and screen reader shows the accents; nothing else in the text changes.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(LINE_END STREQUAL "CRLF")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 byte_order_mark)
  set(text "${byte_order_mark}${text}")
endif()
file(WRITE "${OUT}" "${text}")
