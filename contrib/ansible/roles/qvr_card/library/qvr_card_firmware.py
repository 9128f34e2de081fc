#!/usr/bin/python3
# Brings a QVR ZORVA card to a firmware image through qvr-card.

DOCUMENTATION = r"""
module: qvr_card_firmware
short_description: Bring a QVR ZORVA card to a firmware image
description:
  - Runs C(qvr-card --json check IMAGE) (or C(program IMAGE)) on the host and
    reports what the run did.
  - C(changed) only when the card was programmed; in check mode the same
    command runs with C(--dry-run), which writes nothing to the card, and
    C(changed) says that it would be programmed.
  - A run that fails makes the task fail with the run's text.
  - Returns the firmware the card runs afterwards as the fact C(qvr_card).
options:
  image:
    description: The image on the host, an S-record file or an executable that carries one.
    type: path
    required: true
  mode:
    description: C(check) programs only a card that does not run the image; C(program) always programs.
    type: str
    choices: [check, program]
    default: check
  force:
    description: With C(program), an image that fails validation all the same.
    type: bool
    default: false
  executable:
    description: The qvr-card program.
    type: str
    default: qvr-card
  packages_pending:
    description:
      - In check mode, the packages that bring qvr-card are still to be
        installed: a qvr-card that is not there yet is no failure, and the
        card is reported as one that would be brought to the image.
    type: bool
    default: false
"""

RETURN = r"""
outcome:
  description: The run's outcome word, as qvr-card's manual page lists them.
  type: str
text:
  description: The run's text.
  type: str
report:
  description: qvr-card's JSON object, as it stands.
  type: dict
ansible_facts:
  description: C(qvr_card) with C(route), C(firmware) (status, status_name, version) and C(image).
  type: dict
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

# The outcomes that leave the card changed (or, in check mode, would).
CHANGED = {"programmed", "would_program"}


def facts_of(report, firmware):
    return {"qvr_card": {"route": report.get("route"), "firmware": firmware, "image": report.get("image")}}


def run_json(module, command):
    """qvr-card's exit code, its JSON object and its standard error; fails
    the task when it wrote no object."""
    rc, out, err = module.run_command(command)
    lines = out.strip().splitlines()
    try:
        report = json.loads(lines[-1]) if lines else None
    except ValueError:
        report = None
    if not isinstance(report, dict):
        module.fail_json(msg="qvr-card gave no report: " + (err.strip() or out.strip() or "exit code %d" % rc),
                         rc=rc, cmd=command, stdout=out, stderr=err)
    return rc, report, err


def installed(module, executable):
    if os.path.isabs(executable):
        return os.access(executable, os.X_OK)
    return module.get_bin_path(executable) is not None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            image=dict(type="path", required=True),
            mode=dict(type="str", choices=["check", "program"], default="check"),
            force=dict(type="bool", default=False),
            executable=dict(type="str", default="qvr-card"),
            packages_pending=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if p["force"] and p["mode"] != "program":
        module.fail_json(msg="force goes with mode program only")

    # In check mode on a new host qvr-card comes with the packages that the
    # play would install first: the card cannot be looked at yet.
    if module.check_mode and p["packages_pending"] and not installed(module, p["executable"]):
        module.exit_json(changed=True, outcome=None, ansible_facts=facts_of({}, None),
                         msg="%s is not installed yet; the card is brought to %s once the packages are"
                         % (p["executable"], p["image"]))

    # In check mode an image that the play would place first is not there
    # yet: the card cannot be compared with it, only looked at.
    if module.check_mode and not os.path.exists(p["image"]):
        command = [p["executable"], "--json", "status"]
        rc, status, err = run_json(module, command)
        facts = facts_of(status, status.get("firmware"))
        if rc != 0:
            module.fail_json(msg="no card can be reached", rc=rc, cmd=command, stderr=err, ansible_facts=facts)
        module.exit_json(changed=True, outcome=None, ansible_facts=facts,
                         msg="%s is not on the host yet; the card is compared with it once it is placed" % p["image"])

    command = [p["executable"], "--json"]
    if module.check_mode:
        command.append("--dry-run")
    if p["force"]:
        command.append("--force")
    command += [p["mode"], p["image"]]
    rc, report, err = run_json(module, command)

    outcome = report.get("outcome")
    text = report.get("text") or ""
    if report.get("worker_message"):
        text += ": " + report["worker_message"]
    firmware = report.get("firmware_after") or report.get("firmware_before")
    result = dict(outcome=outcome, text=text, report=report, rc=rc, cmd=command, stderr=err,
                  ansible_facts=facts_of(report, firmware))
    if rc != 0:
        module.fail_json(msg=text or "qvr-card ended with exit code %d" % rc, **result)
    module.exit_json(changed=outcome in CHANGED, msg=text, **result)


if __name__ == "__main__":
    main()
