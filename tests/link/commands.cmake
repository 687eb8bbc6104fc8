# Send run, command catalogue, reader packets and look-ups.
vask_add_test(NAME tst_commands SOURCES tst_commands.cpp LIBS vaskcore)
vask_add_test(NAME tst_lookups SOURCES tst_lookups.cpp LIBS vasktestsupport)
vask_add_test(NAME tst_reader SOURCES tst_reader.cpp commandpeer.h LIBS vasktestsupport Qt6::Network)
vask_add_test(NAME tst_sendrun SOURCES tst_sendrun.cpp commandpeer.h LIBS vaskcore)
# The look-ups against PostgreSQL too; the test script starts a throwaway server.
add_test(NAME tst_lookups_pg COMMAND tst_lookups)
set_tests_properties(tst_lookups_pg PROPERTIES ENVIRONMENT "VASK_TEST_BACKEND=postgres" TIMEOUT 300)
