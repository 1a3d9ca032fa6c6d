"""The demo that scripts/demo.sh shows a new user, run here through its own driver (run_demo,
not a copy): a run that cannot answer the certificate box, does not install the missing .NET
Framework, or ends badly, fails here first."""

from demo import DemoPrograms, run_demo
from packages import NET4

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_demo_runs_the_whole_installer_to_its_end_and_prints_every_event(wine_tools, e2e_paths, artifacts_dir, capsys):
    programs = DemoPrograms(e2e_paths.fetchwright_exe, e2e_paths.fake_clickonce_exe, e2e_paths.window_text_exe,
                            e2e_paths.packages_dir)

    result = run_demo(programs, artifacts_dir)

    printed = capsys.readouterr().out
    assert result.exit_code == 0, printed
    assert result.events, printed
    assert result.events[0].startswith("Installer started |"), result.events
    assert result.events[-1].startswith("Installer exited |"), result.events
    assert "Events received (category | data):\n" + "\n".join(result.events) + "\n" in printed
    # The prerequisite stage at work, then the application.
    milestones = [f"Prerequisite requires installation | {NET4}", f"Prerequisite installation succeeded | {NET4}",
                  "Application files downloaded | ", "ClickOnce installer executed | Status: success"]
    assert [line for line in result.events if line in milestones] == milestones, result.events
    assert result.install_bar is not None and 0 < result.install_bar < 100, printed
    for screenshot in (result.screenshot, result.report_screenshot):
        with open(screenshot, "rb") as stream:
            assert stream.read(len(PNG_SIGNATURE)) == PNG_SIGNATURE, screenshot
    # The event service's funnel: one run, through every step.
    assert "1. Runs started: 1\n" in printed and "5. Engine succeeded: 1 " in printed, printed
