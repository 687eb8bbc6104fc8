# Frame exchange, poll threads, journal and the monitor commands.
add_library(linkpollpeer STATIC pollpeer.cpp pollpeer.h)
target_include_directories(linkpollpeer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(linkpollpeer PUBLIC vask_options Qt6::Core)

vask_add_test(NAME tst_frame SOURCES tst_frame.cpp LIBS vaskcore linkpollpeer LABELS link)
# The journal runs in a zone with daylight saving, so a time-zone shift would show.
vask_add_test(NAME tst_journal SOURCES tst_journal.cpp recordinghost.h LIBS vasktestsupport linkpollpeer
              LABELS link ENV TZ=Europe/Berlin)
add_test(NAME tst_journal_pg COMMAND tst_journal)
set_tests_properties(tst_journal_pg PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin;VASK_TEST_BACKEND=postgres" TIMEOUT 300 LABELS link)
vask_add_test(NAME tst_poll SOURCES tst_poll.cpp recordinghost.h LIBS vasktestsupport linkpollpeer LABELS link)
add_test(NAME tst_poll_pg COMMAND tst_poll)
set_tests_properties(tst_poll_pg PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VASK_TEST_BACKEND=postgres" TIMEOUT 300 LABELS link)
vask_add_test(NAME tst_poll_racksim SOURCES tst_poll_racksim.cpp recordinghost.h LIBS vasktestsupport racksim
              LABELS link rack-sim)
vask_add_test(NAME tst_link_vaskctl SOURCES tst_link_vaskctl.cpp LIBS vasktestsupport vasksimracks linkpollpeer racksim
              LABELS link rack-sim)
target_compile_definitions(tst_link_vaskctl PRIVATE VASKCTL_PATH="$<TARGET_FILE:vaskctl>")
add_dependencies(tst_link_vaskctl vaskctl)
add_test(NAME tst_link_vaskctl_pg COMMAND tst_link_vaskctl)
set_tests_properties(tst_link_vaskctl_pg PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VASK_TEST_BACKEND=postgres" TIMEOUT 300 LABELS "link;rack-sim")
vask_add_test(NAME tst_armoury SOURCES tst_armoury.cpp recordinghost.h LIBS vasktestsupport LABELS link)
add_test(NAME tst_armoury_pg COMMAND tst_armoury)
set_tests_properties(tst_armoury_pg PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VASK_TEST_BACKEND=postgres" TIMEOUT 300 LABELS link)
