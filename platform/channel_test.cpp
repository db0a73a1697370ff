#include "platform/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

// Sending, per-sender order across threads and the end of every sender are also checked through
// the telemetry channel (telemetry/telemetry_test.cpp); these cases cover the rest.
namespace varnel::platform {
namespace {

TEST(Channel, WaitingReceiverSeesEveryMessageThenTheEndOfTheLastSender) {
  auto [sender, receiver] = make_channel<int>();
  // The thread holds the only sender, so the receiver may be waiting both when the messages
  // arrive and when the sender goes.
  std::thread sending([sender = std::move(sender)] {
    sender.send(1);
    sender.send(2);
  });
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_TRUE(receiver.disconnected());
  sending.join();
}

TEST(Channel, DroppingTheReceiverReleasesQueuedMessagesAndRefusesLaterOnes) {
  auto message = std::make_shared<int>(7);
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  ASSERT_TRUE(sender.send(message));
  EXPECT_EQ(message.use_count(), 2);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(message.use_count(), 1);
  EXPECT_FALSE(sender.send(message));
  EXPECT_EQ(message.use_count(), 1);  // the refused message is not kept either
}

TEST(Channel, MoveAssignedReceiverClosesTheChannelItReplaced) {
  auto [old_sender, receiver] = make_channel<std::unique_ptr<int>>();
  auto [new_sender, new_receiver] = make_channel<std::unique_ptr<int>>();
  ASSERT_TRUE(old_sender.send(std::make_unique<int>(1)));
  receiver = std::move(new_receiver);
  EXPECT_FALSE(old_sender.send(std::make_unique<int>(2)));
  ASSERT_TRUE(new_sender.send(std::make_unique<int>(3)));
  auto received = receiver.try_receive();
  ASSERT_TRUE(received && *received);
  EXPECT_EQ(**received, 3);
}

TEST(Channel, ReassignedSenderNoLongerCountsForItsOldChannel) {
  auto [first_sender, first_receiver] = make_channel<int>();
  auto [second_sender, second_receiver] = make_channel<int>();
  Sender<int> sender = first_sender;
  sender = second_sender;
  first_sender = Sender<int>();
  // A sender count left behind would make this wait forever.
  EXPECT_EQ(first_receiver.receive(), std::nullopt);
  EXPECT_TRUE(first_receiver.disconnected());
  EXPECT_TRUE(sender.send(5));
  EXPECT_EQ(second_receiver.try_receive(), 5);
  EXPECT_FALSE(second_receiver.disconnected());
}

}  // namespace
}  // namespace varnel::platform
