# Send run, command catalogue, reader packets and look-ups.
target_sources(vaskcore PRIVATE
  commands.cpp commands.h
  lookups.cpp lookups.h
  reader.cpp reader.h
  sendrun.cpp sendrun.h)
target_sources(vaskcore PRIVATE download.cpp download.h)
# Commands through the poller: the command table, the relay of a console that does not
# poll, and the poller's runner.
target_sources(vaskcore PRIVATE commandqueue.cpp commandqueue.h)
# The poller's daily routine: clock sync, access renewal, qualification lapses.
target_sources(vaskcore PRIVATE dailyjobs.cpp dailyjobs.h)
