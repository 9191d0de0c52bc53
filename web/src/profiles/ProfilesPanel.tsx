import { Archive, Check, CircleCheck, Pencil, Plus, X } from "lucide-react";
import { type FormEvent, memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { type FocusTarget, useFocusReturn, waitingButton } from "../components/focusReturn";
import { invoke } from "../host";
import type { JobScanProfile, ProfileInput, ProfilesState } from "../records";
import { emptyProfileDraft, profileDraftError } from "./profileForm";
import { selectedProfile } from "./profileTypes";

export const LOAD_FAILED = "Could not load local Profiles. Try again.";
export const CHANGE_FAILED = "Could not update local Profiles. Try again.";
export const PROFILES_INTRO =
  "Save different CVs and preferences for the jobs you want. These stay on this Mac until you request a Job Scan.";
export const PROFILES_LOADING = "Opening local Profiles…";
export const PROFILES_EMPTY = "Save a CV and supplemental information to get started.";

export interface ProfilesPanelProps {
  onSelection: (profile: JobScanProfile | null) => void;
}

function changeFailure(failure: unknown): string {
  return typeof failure === "string" ? failure : CHANGE_FAILED;
}

const placeOf = (button: HTMLElement) => [...(button.parentElement?.children ?? [])].indexOf(button);

// The "CV & Profile" page: lists, adds, edits, archives, restores and selects Job Scan profiles.
export const ProfilesPanel = memo(function ProfilesPanel({ onSelection }: ProfilesPanelProps) {
  const [list, setList] = useState<ProfilesState | null>(null);
  const [draft, setDraft] = useState<ProfileInput>(() => emptyProfileDraft());
  const [editingId, setEditingId] = useState<number | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  // The change that runs, named by the button that started it ("save", "retry", "archive:{id}",
  // "select:{id}"): that button waits for it, focus and all; every other one is disabled.
  const [working, setWorking] = useState<string | null>(null);
  const [error, setError] = useState("");
  const heading = useRef<HTMLHeadingElement>(null);
  const mounted = useRef(true);
  const focusPending = useRef(false);
  const retryButton = useRef<HTMLButtonElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  // Where the focus goes when a change's outcome takes its button away: from a card's button to
  // that card, on the button at the same place in its actions row, or the last one when the row got
  // shorter ("Use Profile" goes away once used); from "Retry loading Profiles", once the list is
  // loaded, to the heading above the list. A form sent from its name field hands the focus to
  // "Save Profile", which waits for the save while the field is disabled.
  const focusBack = useFocusReturn(working === null);
  const toCard = (profileId: number, place: number) => (): FocusTarget[] => {
    const buttons = heading.current
      ?.closest("section")
      ?.querySelectorAll<HTMLElement>(`[data-profile-id="${profileId}"] .profile-actions > button`);
    return buttons ? [buttons[place], buttons[buttons.length - 1]] : [];
  };
  const toRetry = () => [retryButton.current, heading.current];
  const onSelectionRef = useRef(onSelection);
  useLayoutEffect(() => {
    onSelectionRef.current = onSelection;
  }, [onSelection]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Reads the list; a failure is thrown to the caller.
  const load = useCallback(async () => {
    const answer = await invoke("job_scan_profiles");
    if (!mounted.current) return;
    setList(answer);
    onSelectionRef.current(selectedProfile(answer));
  }, []);

  useEffect(() => {
    load().catch(() => {
      if (mounted.current) setError(LOAD_FAILED);
    });
  }, [load]);

  // Focus follows the form opening or closing, once the new heading is drawn.
  useEffect(() => {
    if (!focusPending.current) return;
    focusPending.current = false;
    const target = heading.current;
    if (target && target.closest("[hidden]") === null) target.focus();
  });

  const runChange = async (by: string, change: () => Promise<void>) => {
    setWorking(by);
    setError("");
    try {
      await change();
      await load();
    } catch (failure) {
      if (mounted.current) setError(changeFailure(failure));
    }
    if (mounted.current) setWorking(null);
  };

  const openForm = (profile: JobScanProfile | null) => {
    setEditingId(profile?.id ?? null);
    setDraft(
      profile
        ? { name: profile.name, cv: profile.cv, supplemental: profile.supplemental, language: profile.language }
        : emptyProfileDraft(),
    );
    setError("");
    setFormOpen(true);
    focusPending.current = true;
  };

  const closeForm = () => {
    setEditingId(null);
    setDraft(emptyProfileDraft());
    setError("");
    setFormOpen(false);
    focusPending.current = true;
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (working !== null) return;
    const invalid = profileDraftError(draft);
    if (invalid !== null) {
      setError(invalid);
      return;
    }
    const id = editingId;
    const input = { ...draft };
    focusBack(() => [saveButton.current]);
    void runChange("save", async () => {
      await invoke("save_job_scan_profile", { id, input });
      if (mounted.current) closeForm();
    });
  };

  const title = !formOpen ? "Job Scan Profiles" : editingId === null ? "New Profile" : "Edit Profile";
  const field = (key: keyof ProfileInput) => (event: { target: { value: string } }) =>
    setDraft((current) => ({ ...current, [key]: event.target.value }));

  return (
    <section className="profiles-panel tw:card tw:bg-base-200" aria-labelledby="profiles-title">
      <div className="tw:flex tw:items-center tw:justify-between tw:gap-4 tw:min-h-10 tw:mb-4">
        {/* Takes the focus as the form opens or closes, and when a control that goes away with its page shows this one. */}
        <h2 id="profiles-title" ref={heading} tabIndex={-1} data-page-landing>
          {title}
        </h2>
        {!formOpen && (
          <button
            type="button"
            className="tw:btn tw:btn-primary"
            disabled={working !== null || list === null}
            onClick={() => openForm(null)}
          >
            <Plus size={16} aria-hidden="true" />
            Add
          </button>
        )}
      </div>
      <p className="intro">{PROFILES_INTRO}</p>
      {list === null && error === "" && <p role="status">{PROFILES_LOADING}</p>}
      {!formOpen && list !== null && (
        <>
          {list.profiles.length === 0 && <p className="empty-state">{PROFILES_EMPTY}</p>}
          {list.profiles.map((profile) => (
            <ProfileCard
              key={profile.id}
              profile={profile}
              selected={profile.id === list.selectedId && !profile.archived}
              working={working}
              onEdit={() => openForm(profile)}
              onArchive={(place) => {
                focusBack(toCard(profile.id, place));
                void runChange(`archive:${profile.id}`, async () => {
                  await invoke("archive_job_scan_profile", { id: profile.id, archived: !profile.archived });
                });
              }}
              onSelect={(place) => {
                focusBack(toCard(profile.id, place));
                void runChange(`select:${profile.id}`, async () => {
                  await invoke("select_job_scan_profile", { id: profile.id });
                });
              }}
            />
          ))}
        </>
      )}
      {formOpen && (
        <form className="profile-form" onSubmit={submit} noValidate>
          <label htmlFor="profile-name">Profile name</label>
          <input
            id="profile-name"
            type="text"
            className="tw:input tw:w-full"
            value={draft.name}
            disabled={working !== null}
            onChange={field("name")}
          />
          <label htmlFor="profile-cv">CV text</label>
          <textarea
            id="profile-cv"
            className="tw:textarea tw:w-full"
            rows={8}
            value={draft.cv}
            disabled={working !== null}
            onChange={field("cv")}
          />
          <label htmlFor="profile-supplemental">Supplemental information</label>
          <textarea
            id="profile-supplemental"
            className="tw:textarea tw:w-full"
            rows={4}
            value={draft.supplemental}
            disabled={working !== null}
            onChange={field("supplemental")}
          />
          <div className="profile-actions">
            <button
              ref={saveButton}
              type="submit"
              className="tw:btn tw:btn-primary tw:w-40"
              {...waitingButton(working === "save", working !== null)}
            >
              {working !== null ? "Saving…" : "Save Profile"}
            </button>
            <button
              type="button"
              className="tw:btn tw:btn-outline tw:w-40"
              disabled={working !== null}
              onClick={closeForm}
            >
              <X size={16} aria-hidden="true" />
              {editingId === null ? "Cancel" : "Cancel edit"}
            </button>
          </div>
        </form>
      )}
      {error !== "" && (
        <p role="alert" className="tw:alert tw:alert-error tw:mt-4">
          {error}
        </p>
      )}
      {/* A retry clears the error: the button stays while the retry it started runs. */}
      {list === null && (error !== "" || working === "retry") && (
        <button
          ref={retryButton}
          type="button"
          className="tw:btn tw:btn-sm tw:mt-4"
          {...waitingButton(working === "retry", working !== null, () => {
            focusBack(toRetry);
            void runChange("retry", async () => {});
          })}
        >
          Retry loading Profiles
        </button>
      )}
    </section>
  );
});

interface ProfileCardProps {
  profile: JobScanProfile;
  selected: boolean;
  // The change that runs, if any (see ProfilesPanel).
  working: string | null;
  onEdit: () => void;
  // Each with the place of its button in the actions row.
  onArchive: (place: number) => void;
  onSelect: (place: number) => void;
}

function ProfileCard({ profile, selected, working, onEdit, onArchive, onSelect }: ProfileCardProps) {
  return (
    <article
      className={`profile-card tw:card tw:bg-base-100${selected ? " profile-card-selected" : ""}`}
      data-profile-id={profile.id}
    >
      <div className="tw:flex tw:items-center tw:justify-between tw:gap-2">
        <h3>{profile.name}</h3>
        {selected && <CircleCheck size={20} className="tw:text-success" role="img" aria-label="Selected Profile" />}
      </div>
      {profile.archived && <span className="tw:badge tw:badge-soft tw:mt-2">Archived</span>}
      <div className="profile-actions">
        <button type="button" className="tw:btn tw:btn-outline tw:btn-sm" disabled={working !== null} onClick={onEdit}>
          <Pencil size={16} aria-hidden="true" />
          Edit
        </button>
        <button
          type="button"
          className="tw:btn tw:btn-outline tw:btn-sm"
          {...waitingButton(working === `archive:${profile.id}`, working !== null, (event) =>
            onArchive(placeOf(event.currentTarget)),
          )}
        >
          {!profile.archived && <Archive size={16} aria-hidden="true" />}
          {profile.archived ? "Restore" : "Archive"}
        </button>
        {!profile.archived && !selected && (
          <button
            type="button"
            className="tw:btn tw:btn-primary tw:btn-sm"
            {...waitingButton(working === `select:${profile.id}`, working !== null, (event) =>
              onSelect(placeOf(event.currentTarget)),
            )}
          >
            <Check size={16} aria-hidden="true" />
            Use Profile
          </button>
        )}
      </div>
    </article>
  );
}
