# Journal view exports of events whose texts are arbitrary bytes.
varno_add_fuzzer(fuzz_journal_view ${CMAKE_CURRENT_LIST_DIR}/fuzz_journal_view.cpp varno_views SQLite::SQLite3)
