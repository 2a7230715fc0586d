// The folder picker dialog as the store operations' IFolderPicker. Kept
// apart from the form's header, which the moc compiles with every other
// form's.
#pragma once
#include "store/message_store.h"
#include "ui/frm_foldlist.h"

class TFoldlistPicker : public IFolderPicker {
 public:
  explicit TFoldlistPicker(Tfrm_foldlist& form) : form_(form) {}
  TVectorTreeStruct* PickFolder(TVectorTree& tree, TVectorTreeStruct* documents) override {
    return form_.PickFolder(tree, documents);
  }

 private:
  Tfrm_foldlist& form_;
};
