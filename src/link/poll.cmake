# Frame exchange, poll threads and the journal.
target_sources(vaskcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp ${CMAKE_CURRENT_LIST_DIR}/frame.h
  ${CMAKE_CURRENT_LIST_DIR}/tcplink.cpp ${CMAKE_CURRENT_LIST_DIR}/tcplink.h
  ${CMAKE_CURRENT_LIST_DIR}/journalsink.h
  ${CMAKE_CURRENT_LIST_DIR}/uibridge.cpp ${CMAKE_CURRENT_LIST_DIR}/uibridge.h
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp ${CMAKE_CURRENT_LIST_DIR}/journal.h
  ${CMAKE_CURRENT_LIST_DIR}/dmcommon.cpp ${CMAKE_CURRENT_LIST_DIR}/dmcommon.h
  ${CMAKE_CURRENT_LIST_DIR}/contthread.cpp ${CMAKE_CURRENT_LIST_DIR}/contthread.h)
