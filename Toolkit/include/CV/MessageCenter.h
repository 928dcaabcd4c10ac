// A small typed message center: CV::MessageCenter<Message> delivers messages
// synchronously to the CV::MessageRecipient<Message> objects registered with
// it, the one registered last first.
//
// Every distributed message gets the center's next 64-bit ID (1 first). Each
// recipient remembers, per center, the ID of the last message it received
// from there (a tracker), and a sender may restrict a message to recipients
// whose last ID is at or above a threshold: threshold 0 reaches everybody.
//
// Registration keeps both sides in step: a recipient is in a center's list
// exactly when it holds a tracker for that center. Either side may be
// destroyed first; neither is left pointing at the other. Memory failures
// throw the Memory Manager's error as a long after the half-done change has
// been undone.
//
// Threading: a center and its recipients are used from one thread. A
// recipient's ReceiveMessage must not register or unregister recipients of
// the center that is distributing.
#pragma once

#include <CV/Array.h>

#include <cstdint>

namespace CV {

template <typename Message>
class MessageRecipient;

template <typename Message>
class MessageCenter {
 public:
  using Recipient = MessageRecipient<Message>;

  MessageCenter() : fNextMessageID(1) {}
  MessageCenter(const MessageCenter&) = delete;
  MessageCenter& operator=(const MessageCenter&) = delete;

  // The recipients survive, no longer knowing this center.
  virtual ~MessageCenter() {
    for (unsigned long i = fRecipients.GetCount(); i-- > 0;) {
      try {
        fRecipients[i]->ForgetMessageCenter(this);
      } catch (...) {
        // Removing an element only shrinks a block, which does not fail;
        // go on with the others whatever happened to this one.
      }
    }
  }

  // The same recipient may be registered twice: it then has two entries and
  // two trackers, and receives each message twice.
  virtual void RegisterRecipient(Recipient* r) {
    const unsigned long index = fRecipients.Append(r);
    try {
      r->RememberMessageCenter(this);
    } catch (...) {
      fRecipients.Delete(index);
      throw;
    }
  }

  // Removes the last entry of r; does nothing when r is not registered.
  virtual void UnregisterRecipient(Recipient* r) {
    for (unsigned long i = fRecipients.GetCount(); i-- > 0;) {
      if (fRecipients[i] != r) continue;
      r->ForgetMessageCenter(this);
      try {
        fRecipients.Delete(i);
      } catch (...) {
        r->RememberMessageCenter(this);
        throw;
      }
      return;
    }
  }

  virtual bool IsRegistered(Recipient* r) { return fRecipients.Contains(r); }

  virtual unsigned long CountRecipients() { return fRecipients.GetCount(); }

  // The ID that the next distributed message will carry.
  virtual void GetNextMessageID(std::uint64_t& id) { id = fNextMessageID; }

  // Gives m the next ID (also when nobody receives it) and offers it to the
  // recipients from the last registered to the first. An exception from a
  // recipient ends the distribution there.
  virtual void DistributeMessage(const Message& m, std::uint64_t threshold) {
    const std::uint64_t id = fNextMessageID;
    fNextMessageID = id + 1;
    for (unsigned long i = fRecipients.GetCount(); i-- > 0;) {
      fRecipients[i]->ReceiveMessageIf(m, this, id, threshold);
    }
  }

 private:
  Array<Recipient*> fRecipients;  // in registration order; not owned
  std::uint64_t fNextMessageID;
};

template <typename Message>
class MessageRecipient {
 public:
  using Center = MessageCenter<Message>;

  struct MessageCenterTracker {
    std::uint64_t fLastMessageID;  // 0 until a message has been received
    Center* fCenter;
    bool operator==(const MessageCenterTracker&) const = default;
  };
  using Trackers = Array<MessageCenterTracker>;

  MessageRecipient() = default;
  MessageRecipient(const MessageRecipient&) = delete;
  MessageRecipient& operator=(const MessageRecipient&) = delete;

  virtual void RememberMessageCenter(Center* center) { fTrackers.Append({0, center}); }

  // Removes the last tracker for center.
  virtual void ForgetMessageCenter(const Center* center) {
    for (unsigned long i = fTrackers.GetCount(); i-- > 0;) {
      if (fTrackers[i].fCenter == center) {
        fTrackers.Delete(i);
        return;
      }
    }
  }

  // Delivers m when the last ID received from center is at or above
  // threshold, then records id as that last ID.
  virtual void ReceiveMessageIf(const Message& m, Center* center, std::uint64_t id,
                                std::uint64_t threshold) {
    MessageCenterTracker wanted{0, center};
    fTrackers.ForEach(&FindTrackerByCenter, reinterpret_cast<unsigned long>(&wanted));
    if (wanted.fLastMessageID < threshold) return;
    ReceiveMessage(m);
    wanted.fLastMessageID = id;
    fTrackers.ForEach(&SetTrackerIDByCenter, reinterpret_cast<unsigned long>(&wanted));
  }

  // Unregisters from every center it knows, from the last tracker to the
  // first. Each center removes its own tracker through ForgetMessageCenter;
  // a tracker whose center does not list us (out of step) stays, and the walk
  // goes on past it, so no center is left holding a dangling recipient. May
  // be overridden by a destructor that throws (the plug-in wrapper's), hence
  // noexcept(false); this one never throws.
  virtual ~MessageRecipient() noexcept(false) {
    for (unsigned long i = fTrackers.GetCount(); i-- > 0;) {
      // A center forgets at most one tracker per call, so i stays in range;
      // the check keeps it so whatever a derived center does.
      if (i >= fTrackers.GetCount()) continue;
      try {
        fTrackers[i].fCenter->UnregisterRecipient(this);
      } catch (...) {
        // Only an array that cannot shrink gets here; the others still
        // have to let go of us.
      }
    }
  }

  virtual void ReceiveMessage(const Message& m) = 0;

  // One tracker per remembered center, in the order remembered. For inspection.
  const Trackers& GetTrackers() const { return fTrackers; }

  // ForEach callbacks: refcon addresses a tracker record with the wanted
  // center. The first match from the end copies its ID into the record, or
  // takes the record's ID; the walk then stops.
  static bool FindTrackerByCenter(Trackers&, unsigned long, MessageCenterTracker& tracker,
                                  unsigned long refcon) {
    auto* wanted = reinterpret_cast<MessageCenterTracker*>(refcon);
    if (tracker.fCenter != wanted->fCenter) return true;
    wanted->fLastMessageID = tracker.fLastMessageID;
    return false;
  }
  static bool SetTrackerIDByCenter(Trackers&, unsigned long, MessageCenterTracker& tracker,
                                   unsigned long refcon) {
    auto* wanted = reinterpret_cast<MessageCenterTracker*>(refcon);
    if (tracker.fCenter != wanted->fCenter) return true;
    tracker.fLastMessageID = wanted->fLastMessageID;
    return false;
  }

 private:
  Trackers fTrackers;
};

}  // namespace CV
