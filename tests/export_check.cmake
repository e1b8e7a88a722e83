# Checks the dynamic symbol table of the shared library: the value model, its three exception
# classes and the serializer are exported; internal helpers and the libraries used inside are not.
# Usage: cmake -DNM=<nm> -DLIBRARY=<path to libZelDataStore.so> -P export_check.cmake

if(NOT NM OR NOT LIBRARY)
    message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<library> -P export_check.cmake")
endif()
execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -DC ${LIBRARY} failed (${status}): ${errors}")
endif()

set(ds "Quorvex::Core::DataStore::")
set(required
    "${ds}DataStore()"
    "${ds}DataStore(bool)"
    "${ds}DataStore(long long)"
    "${ds}DataStore(double)"
    "${ds}DataStore(char const*)"
    "${ds}DataStore(std::map<"
    "${ds}DataStore(std::vector<"
    "${ds}DataStore(Quorvex::Core::DataStore::Type)"
    "${ds}DataStore(Quorvex::Core::DataStore const&)"
    "${ds}DataStore(Quorvex::Core::DataStore&&)"
    "${ds}~DataStore()"
    "${ds}operator=(Quorvex::Core::DataStore const&)"
    "${ds}operator=(Quorvex::Core::DataStore&&)"
    "${ds}operator==(Quorvex::Core::DataStore const&) const"
    "${ds}IsEmpty() const"
    "${ds}Clear()"
    "${ds}ToBool() const"
    "${ds}ToInt() const"
    "${ds}ToDouble() const"
    "${ds}ToString"
    "${ds}ToObject"
    "${ds}ToArray() const"
    "${ds}ToArray()\n"
    "${ds}ToNumber() const"
    "${ds}Size() const"
    "${ds}Contains(std::basic_string_view<char"
    "${ds}DataStore(std::basic_string_view<char"
    "${ds}operator()("
    "${ds}operator[](char const*)"
    "${ds}operator[](char const*) const"
    "${ds}operator[](std::basic_string_view<char"
    "${ds}operator[](unsigned long long)"
    "${ds}operator[](unsigned long long) const"
    "${ds}Find("
    "${ds}Insert("
    "${ds}Remove("
    "${ds}Remove(unsigned long long)"
    "${ds}Push(Quorvex::Core::DataStore&&)"
    "${ds}FindPointer(std::basic_string_view<char, std::char_traits<char> >)\n"
    "${ds}FindPointer(std::basic_string_view<char, std::char_traits<char> >) const"
    "typeinfo for Quorvex::Core::DataStoreException"
    "typeinfo for Quorvex::Core::DataStoreReadTypeViolation"
    "typeinfo for Quorvex::Core::DataStoreArrayTypeViolation"
    "Quorvex::Core::DataStoreException::~DataStoreException()"
    "Quorvex::Core::DataStoreReadTypeViolation::~DataStoreReadTypeViolation()"
    "Quorvex::Core::DataStoreArrayTypeViolation::~DataStoreArrayTypeViolation()"
    "typeinfo for Quorvex::Core::DataStoreConversionError"
    "Quorvex::Core::DataStoreConversionError::~DataStoreConversionError()"
    "Quorvex::Core::JsonSerializer::Serialize("
    "Quorvex::Core::JsonSerializer::Deserialize("
    "Quorvex::Core::JsonSerializer::ToJson"
    "Quorvex::Core::JsonSerializer::FromJson("
    "Quorvex::Core::JsonSequenceReader::JsonSequenceReader(boost::intrusive_ptr<"
    "Quorvex::Core::JsonSequenceReader::Next(Quorvex::Core::DataStore&)"
    "Quorvex::Core::JsonSequenceReader::SkipLine()"
    "Quorvex::Core::JsonSequenceReader::Line() const"
    "Quorvex::Core::JsonSerializer::operator=(Quorvex::Core::JsonSerializer const&)"
    "Quorvex::Core::JsonSerializer::operator=(Quorvex::Core::JsonSerializer&&)"
    "Quorvex::Core::detail::RaiseConversionKind("
    "Quorvex::Core::detail::RaiseConversionError("
    "Quorvex::Core::detail::PrependKey("
    "Quorvex::Core::detail::PrependIndex("
    "Quorvex::Core::JsonSerializer::Locate("
    "Quorvex::Core::Print(std::ostream&, Quorvex::Core::DataStore const&)")
set(forbidden
    RaiseTypeViolation DataStoreToJson JsonToDataStore DataOutputAdapter DataInputAdapter
    OperationScope SequenceState rapidjson google:: "(anonymous namespace)" StoreAccess InputAccess OutputAccess
    IntegerText DoubleText TextWriter WriteCheck CheckWritable ReadTree ReadNumber ScanWindow ScanRest
    InlineStack GatheredMembers TreePool)

set(failures "")
foreach(symbol IN LISTS required)
    string(FIND "${symbols}" "${symbol}" at)
    if(at EQUAL -1)
        string(APPEND failures "\n  missing: ${symbol}")
    endif()
endforeach()
# The std::string constructor, in either library ABI.
if(NOT symbols MATCHES "DataStore::DataStore\\(std::(__cxx11::)?basic_string<char")
    string(APPEND failures "\n  missing: ${ds}DataStore(std::string const&)")
endif()
# The moved-string constructor, and the mutable member read (its name carries an ABI tag).
if(NOT symbols MATCHES "DataStore::DataStore\\(std::(__cxx11::)?basic_string<char[^\n]*&&\\)")
    string(APPEND failures "\n  missing: ${ds}DataStore(std::string&&)")
endif()
if(NOT symbols MATCHES "DataStore::ToObject(\\[abi:cxx11\\])?\\(\\)\n")
    string(APPEND failures "\n  missing: ${ds}ToObject()")
endif()
foreach(name IN LISTS forbidden)
    string(FIND "${symbols}" "${name}" at)
    if(NOT at EQUAL -1)
        string(APPEND failures "\n  exported: ${name}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${LIBRARY}:${failures}")
endif()
message(STATUS "${LIBRARY}: exports as expected")
