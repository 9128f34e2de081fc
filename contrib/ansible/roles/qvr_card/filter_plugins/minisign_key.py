# The filter qvr_card_public_key: a minisign public key, as the text of its
# .pub file or as its base64 line alone, checked and turned into what the
# role writes on the host.
import base64
import binascii
import re

from ansible.errors import AnsibleFilterError

# "Ed", the 8-byte key id and the 32-byte Ed25519 key: 42 bytes, 56 base64
# characters without padding.
KEY_LINE = re.compile(r"^RW[A-Za-z0-9+/]{54}$")
COMMENT = "untrusted comment: "
COMMENT_LIMIT = 1024


def qvr_card_public_key(text, name="a key of qvr_trusted_keys"):
    """{'id': the key id as minisign prints it, 'text': the .pub file's
    text}; a text that is no minisign public key fails the play, naming
    `name`."""
    if not isinstance(text, str):
        raise AnsibleFilterError("%s is not a text" % name)
    lines = [line.rstrip("\r") for line in text.strip().split("\n")]
    comment = None
    if len(lines) == 2 and lines[0].startswith(COMMENT):
        comment = lines[0]
        if len(comment) > COMMENT_LIMIT:
            raise AnsibleFilterError("%s: its comment line is longer than %d characters" % (name, COMMENT_LIMIT))
        lines = lines[1:]
    if len(lines) != 1 or not KEY_LINE.match(lines[0]):
        raise AnsibleFilterError("%s is no minisign public key (a .pub file, or its line RW...)" % name)
    try:
        key = base64.b64decode(lines[0], validate=True)
    except (binascii.Error, ValueError):
        raise AnsibleFilterError("%s is no minisign public key: its key line is not base64" % name)
    if len(key) != 42 or key[:2] != b"Ed":
        raise AnsibleFilterError("%s is no minisign Ed25519 public key" % name)
    # As minisign prints it: upper-case hex without leading zeros.
    key_id = "%X" % int.from_bytes(key[2:10], "little")
    if comment is None:
        comment = COMMENT + "minisign public key " + key_id
    return {"id": key_id, "text": comment + "\n" + lines[0] + "\n"}


class FilterModule(object):
    def filters(self):
        return {"qvr_card_public_key": qvr_card_public_key}
