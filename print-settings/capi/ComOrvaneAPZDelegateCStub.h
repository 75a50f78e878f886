// ComOrvaneAPZDelegateCStub: the delegate of a print-settings object whose C caller installed
// callbacks; one per object, in a process-wide table until the object goes.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "orvane/presetta.h"
#include "print-settings/ComOrvanePZPresetta.h"

class ComOrvaneAPZDelegateCStub : public ComOrvaneIPZPresettaDelegate {
public:
    // The object's stub, made and entered in the table on first use.
    static std::shared_ptr<ComOrvaneAPZDelegateCStub> delegateCStubForPresetta(const ComOrvanePZPresetta* presetta);
    static std::map<const ComOrvanePZPresetta*, std::shared_ptr<ComOrvaneAPZDelegateCStub>>& sharedDelegateCStubs();
    // Called when a print-settings object is destroyed: its entry goes, so a later object at
    // the same address inherits nothing.
    static void presettaDidGoAway(const ComOrvanePZPresetta* presetta);

    void setShouldChangeSettingCallBack(ComOrvanePZShouldChangeSettingCallBack cb, void* userData) {
        shouldChange_ = cb;
        shouldChangeUserData_ = cb ? userData : nullptr;
    }
    void setSettingsDidChangeCallBack(ComOrvanePZSettingsDidChangeCallBack cb, void* userData) {
        didChange_ = cb;
        didChangeUserData_ = cb ? userData : nullptr;
    }
    void setSettingDidNotChangeCallBack(ComOrvanePZSettingDidNotChangeCallBack cb, void* userData) {
        didNotChange_ = cb;
        didNotChangeUserData_ = cb ? userData : nullptr;
    }
    // The C caller's reference of the object, handed to the callbacks (not retained).
    void setPresettaRef(PZTypeRef ref) { presettaRef_ = ref; }
    PZTypeRef presettaRef() const { return presettaRef_; }

    RespondsTo respondsTo() const override;
    // YES without a callback; otherwise YES only when the callback answers exactly 1.
    bool presettaShouldChangeSetting(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting*, const PZValuePtr&,
                                     const PZValuePtr&, const std::vector<std::string>&,
                                     const std::map<std::string, PZValuePtr>&,
                                     const std::map<std::string, PZValuePtr>&) override;
    void presettaSettingsDidChange(ComOrvanePZPresetta*, const std::vector<ComOrvaneAPZConcreteSetting*>&) override;
    void presettaSettingDidNotChange(ComOrvanePZPresetta*, ComOrvaneAPZConcreteSetting*) override;

    static std::mutex& tableMutexForState() { return tableMutex(); }

private:
    static std::mutex& tableMutex();  // guards sharedDelegateCStubs()
    ComOrvanePZShouldChangeSettingCallBack shouldChange_ = nullptr;
    void* shouldChangeUserData_ = nullptr;
    ComOrvanePZSettingsDidChangeCallBack didChange_ = nullptr;
    void* didChangeUserData_ = nullptr;
    ComOrvanePZSettingDidNotChangeCallBack didNotChange_ = nullptr;
    void* didNotChangeUserData_ = nullptr;
    PZTypeRef presettaRef_ = nullptr;
};
