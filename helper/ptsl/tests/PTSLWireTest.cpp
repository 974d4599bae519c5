#include <gtest/gtest.h>

#include "helper/ptsl/ptsl.pb.h"

// The envelope's field numbers and wire types are Pro Tools' own; these bytes are what
// a Pro Tools release puts on (and expects from) the wire.
namespace
{
std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (const int v : values)
        result.push_back(static_cast<char>(v));
    return result;
}

TEST(PTSLWire, RequestBytes)
{
    ptsl::Request request;
    auto* header = request.mutable_header();
    header->set_command(70); // RegisterConnection
    header->set_version(5);
    header->set_session_id("ab");
    header->set_version_minor(6);
    header->set_version_revision(1);
    request.set_request_body_json("{}");

    const std::string expected = bytes({0x0A, 12,            // field 1 header, length-delimited
                                        0x10, 70,            // header field 2 command, varint
                                        0x18, 5,             // header field 3 version, varint
                                        0x22, 2, 'a', 'b',   // header field 4 session_id, length-delimited
                                        0x28, 6,             // header field 5 version_minor
                                        0x30, 1,             // header field 6 version_revision
                                        0x12, 2, '{', '}'}); // field 2 request_body_json
    EXPECT_EQ(request.SerializeAsString(), expected);

    // Proto3 leaves empty strings and zeros off the wire: an empty task id, no session id
    // and no body are simply absent, as with every other client.
    ptsl::Request bare;
    bare.mutable_header()->set_command(3);
    bare.mutable_header()->set_version(5);
    EXPECT_EQ(bare.SerializeAsString(), bytes({0x0A, 4, 0x10, 3, 0x18, 5}));
}

TEST(PTSLWire, ResponseBytes)
{
    const std::string wire = bytes({0x0A, 14,                     // header
                                    0x0A, 1,    't',              // task_id
                                    0x10, 35,                     // command GetSessionSampleRate
                                    0x18, 4,                      // status Failed
                                    0x20, 100,                    // progress
                                    0x28, 0xE9, 0x0F,             // version 2025 (varint)
                                    0x30, 6,                      // version_minor
                                    0x12, 2,    '{',  '}',        // response_body_json
                                    0x1A, 3,    '{',  '}', ' '}); // response_error_json
    ptsl::Response response;
    ASSERT_TRUE(response.ParseFromString(wire));
    EXPECT_EQ(response.header().task_id(), "t");
    EXPECT_EQ(response.header().command(), 35);
    EXPECT_EQ(response.header().status(), 4);
    EXPECT_EQ(response.header().progress(), 100);
    EXPECT_EQ(response.header().version(), 2025);
    EXPECT_EQ(response.header().version_minor(), 6);
    EXPECT_EQ(response.response_body_json(), "{}");
    EXPECT_EQ(response.response_error_json(), "{} ");

    // Fields a later release adds are skipped, not an error.
    ptsl::Response extended;
    EXPECT_TRUE(extended.ParseFromString(bytes({0x0A, 4, 0x18, 3, 0x48, 1, 0x50, 7})));
    EXPECT_EQ(extended.header().status(), 3);
}

TEST(PTSLWire, ServicePath)
{
    EXPECT_EQ(ptsl::Request::descriptor()->file()->package(), "ptsl");
    const auto* service = ptsl::Request::descriptor()->file()->FindServiceByName("PTSL");
    ASSERT_NE(service, nullptr);
    ASSERT_NE(service->FindMethodByName("SendGrpcRequest"), nullptr);
    EXPECT_EQ(service->full_name(), "ptsl.PTSL");
}
} // namespace
