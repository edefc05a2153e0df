#include "commands/templates.h"

#include <functional>

#include "commands/db.h"
#include "utils/random.h"

namespace olvane::commands::templates {

namespace {

// The built-in outlines, one JSON object each, in the order the new-book
// dialog shows them. Parsed on every call; nothing is cached.
constexpr const char* kTemplateTexts[] = {
    R"json({"id": "novel_three_act",
 "name": "Three Act Structure",
 "category": "Novel",
 "description": "Classic dramatic arc: setup, confrontation, and resolution.",
 "masterContext": "---\n# Master Context\n\n## Structure\nSetup (Act 1), Confrontation (Act 2), Resolution (Act 3)\n\n## Core Conflict\n[What does your protagonist want, and what stands in the way?]\n\n## Protagonist\n[Who is your main character, and what flaw must they overcome?]\n\n## Tone & Style\n[Describe the voice, mood and pacing of your novel]\n\n## AI Assistant Rules\nChallenge every scene: does it advance character or plot?\nDo NOT agree blindly. Do NOT invent references or plot details.\n---",
 "structure": [
  {"type": "part", "title": "Part 1: Setup", "children": [
    {"type": "chapter", "title": "Hook", "children": [
      {"type": "section", "title": "Opening Scene", "guide": "Open on your protagonist in a moment that reveals who they are and what they want. Ground the reader in time, place and voice from the first lines. Hint at the flaw or the old wound that the rest of the story will put to the test."},
      {"type": "section", "title": "Inciting Incident", "guide": "Something happens that your protagonist cannot ignore. Make it specific and make it personal: the old life can no longer go on as before. The reader should feel the question that the rest of the book will answer."}
    ]},
    {"type": "chapter", "title": "First Plot Point", "children": [
      {"type": "section", "title": "Decision to Act", "guide": "Your protagonist commits to a course of action and crosses into the second act. Show the choice as a real choice, with a real cost. After this scene there is no easy way back to the ordinary world they knew."}
    ]}
  ]},
  {"type": "part", "title": "Part 2: Confrontation", "children": [
    {"type": "chapter", "title": "Rising Action", "children": [
      {"type": "section", "title": "New World", "guide": "Drop your protagonist into unfamiliar territory, with new rules, new allies and new enemies. Let them struggle, because their old habits do not work here. Every encounter should teach them something or cost them something."},
      {"type": "section", "title": "Fun and Games", "guide": "Deliver the promise of your premise. This is where the reader gets the story they came for, so let the central idea play out in vivid, concrete scenes. Keep the stakes present even when the tone turns light."},
      {"type": "section", "title": "Midpoint", "guide": "Raise the stakes with a false victory or a false defeat. Reveal something that changes how your protagonist understands the problem and what it will cost to solve it. From here on they stop reacting and start acting."}
    ]},
    {"type": "chapter", "title": "Crisis", "children": [
      {"type": "section", "title": "Bad Guys Close In", "guide": "Pressure mounts from outside and from within. The opposition regroups, allies begin to doubt, and your protagonist's flaw causes real damage. Tighten the noose scene by scene until there is nowhere left to run."},
      {"type": "section", "title": "All Is Lost", "guide": "Strip your protagonist of what they relied on most: a mentor, a plan, a belief or a relationship. This is the lowest point of the story. Let the loss land fully on the page before you offer any hope at all."}
    ]}
  ]},
  {"type": "part", "title": "Part 3: Resolution", "children": [
    {"type": "chapter", "title": "Climax", "children": [
      {"type": "section", "title": "Dark Night of the Soul", "guide": "Give your protagonist time to feel the defeat and to face the truth they have avoided all along. Out of that reckoning comes the insight that will let them win. Keep the moment honest rather than sentimental."},
      {"type": "section", "title": "Final Confrontation", "guide": "Your protagonist faces the central conflict head on, using everything they have learned. The outcome must come from their own choices, not from luck or rescue. Pay off the setups you planted in the earlier acts."}
    ]},
    {"type": "chapter", "title": "Denouement", "children": [
      {"type": "section", "title": "New Normal", "guide": "Show the world after the climax and how your protagonist has changed. Echo the opening so the reader can measure the distance travelled. Close the central question and leave a resonant final image behind."}
    ]}
  ]}
 ]})json",
    R"json({"id": "novel_save_the_cat",
 "name": "Save the Cat",
 "category": "Novel",
 "description": "A fifteen-beat story structure from screenwriting, adapted for novels.",
 "masterContext": "---\n# Master Context\n\n## Structure\nSave the Cat beat sheet: 15 story beats across four acts.\n\n## Core Premise\n[A ___ hero who wants ___ must ___ before ___.]\n\n## Genre\n[Which beat-sheet genre does your story belong to?]\n\n## Tone & Style\n[Describe the voice, mood and pacing of your novel]\n\n## AI Assistant Rules\nChallenge every beat: does it land at the right moment in the story?\nDo NOT agree blindly. Do NOT invent references or plot details.\n---",
 "structure": [
  {"type": "part", "title": "Act One", "children": [
    {"type": "chapter", "title": "Setup Beats", "children": [
      {"type": "section", "title": "Opening Image", "guide": "Show a snapshot of your hero's life before the story changes it. Set the tone, the mood and the stakes in a single vivid picture. The final image will mirror this one, so make the contrast between them count."},
      {"type": "section", "title": "Theme Stated", "guide": "Early on, someone states the lesson your hero must learn, usually without the hero noticing. Keep it light and natural, a line of dialogue rather than a lecture. The whole story will set out to prove or disprove it."},
      {"type": "section", "title": "Setup", "guide": "Introduce your hero's world, the people in it and the flaws that hold the hero back. Plant every character and every problem that will matter later. Show clearly what is missing in the hero's life before the story begins."},
      {"type": "section", "title": "Catalyst", "guide": "Deliver the event that knocks your hero's life off course: a message, a loss, a meeting or a discovery. It should be clear and unmistakable, something the reader can point to. Nothing can stay the same after it."},
      {"type": "section", "title": "Debate", "guide": "Let your hero hesitate and argue with themselves about what to do next. Raise the question the hero must answer before going forward. Show what they risk by saying yes, and what they risk by saying no."}
    ]}
  ]},
  {"type": "part", "title": "Act Two — Fun Half", "children": [
    {"type": "chapter", "title": "The Fun", "children": [
      {"type": "section", "title": "Break Into Two", "guide": "Your hero makes an active choice and steps into the upside-down world of act two. The choice must be theirs, not forced on them by others. Mark the crossing clearly so the reader feels the shift in the story."},
      {"type": "section", "title": "B Story", "guide": "Introduce the relationship that carries the theme: a love interest, a mentor, a friend or a rival. This character helps your hero learn the lesson the main story demands. Give them a life and a want of their own."},
      {"type": "section", "title": "Fun and Games", "guide": "Deliver the promise of the premise, the scenes that would sell the book on its cover. Let your hero explore the new world, succeed and fail in entertaining ways. Keep the tone of the genre front and centre."},
      {"type": "section", "title": "Midpoint", "guide": "Bring your hero to a false peak or a false collapse, and raise the stakes for everyone. A ticking clock may appear, and the main story and the B story begin to cross. After this point the fun and games are over."}
    ]}
  ]},
  {"type": "part", "title": "Act Two — Dark Half", "children": [
    {"type": "chapter", "title": "The Dark", "children": [
      {"type": "section", "title": "Bad Guys Close In", "guide": "The opposition tightens its grip while doubt and jealousy split the hero's team from within. The hero's flaws, still unfixed, make every problem worse. Build the pressure steadily, scene by scene, toward collapse."},
      {"type": "section", "title": "All Is Lost", "guide": "Your hero suffers the biggest defeat of the story, and something or someone is lost for good. Include a whiff of death, literal or symbolic. The old way of living, and the old self, must die in this beat."},
      {"type": "section", "title": "Dark Night of the Soul", "guide": "Let your hero sit in the wreckage and wallow for a while before they rise. This is the moment of hopelessness that comes just before the solution appears. Show the hero finally ready to change for real."}
    ]}
  ]},
  {"type": "part", "title": "Act Three", "children": [
    {"type": "chapter", "title": "Resolution", "children": [
      {"type": "section", "title": "Break Into Three", "guide": "The solution arrives, often from the B story and the lesson of the theme. Your hero combines what they learned in both worlds into a new plan of action. Show the moment they choose to stand up and fight again."},
      {"type": "section", "title": "Finale", "guide": "Your hero carries out the new plan, storms the castle and proves they have changed. Let the plan go wrong partway so they must dig deeper and rely on the lesson. Resolve the main story and the B story together."},
      {"type": "section", "title": "Final Image", "guide": "Mirror the opening image to show how much has changed since the first page. The reader should see the whole transformation in a single picture. Leave them with the feeling that the book was building toward."}
    ]}
  ]}
 ]})json",
    R"json({"id": "novel_snowflake",
 "name": "Snowflake Method",
 "category": "Novel",
 "description": "A design-first approach that grows a one-sentence summary, step by step, into a full scene list.",
 "masterContext": "---\n# Master Context\n\n## Method\nDesign first: the novel expands outward from a one-sentence summary, step by step, into a full scene list.\n\n## Core Sentence\n[Your one-sentence summary of the whole novel]\n\n## AI Assistant Rules\nCheck every expansion against the core sentence. Do NOT invent plot elements.\nHelp clarify what the writer already has.\nAsk whether each addition is necessary.\n---",
 "structure": [
  {"type": "part", "title": "The Snowflake Design", "children": [
    {"type": "chapter", "title": "Core Summary", "children": [
      {"type": "section", "title": "Step 1: One-Sentence Summary", "guide": "Write one sentence of about fifteen words that captures the whole story: who your protagonist is and what they struggle against. Leave out names and subplots. This sentence is the seed that everything else grows from."},
      {"type": "section", "title": "Step 2: One-Paragraph Summary", "guide": "Expand the sentence into a paragraph of five sentences: the setup, three escalating disasters and the ending. Each disaster should force a new decision. Check that the paragraph still honours the core sentence."}
    ]},
    {"type": "chapter", "title": "Characters", "children": [
      {"type": "section", "title": "Step 3: Character Summaries", "guide": "For each major character, note a name, a one-sentence storyline, a motivation, a goal, a conflict and an epiphany. Know what each of them wants, both in the abstract and in concrete terms. Revise these when the story shifts."},
      {"type": "section", "title": "Step 5: Character Synopses", "guide": "Tell the whole story from the point of view of each major character, about a page for each one. You will find gaps in your plot and motives you did not expect. Feed these discoveries back into your summaries and outline."}
    ]},
    {"type": "chapter", "title": "Plot Expansion", "children": [
      {"type": "section", "title": "Step 4: Expand to Four Paragraphs", "guide": "Grow your one-paragraph summary into four paragraphs that together make a one-page synopsis. Every paragraph except the last should end in a disaster that drives the plot forward. Keep the ending you already promised."},
      {"type": "section", "title": "Step 6: Full Scene List", "guide": "Turn your synopsis into a list of every scene the novel needs. For each scene, note the point-of-view character, what happens in it and roughly how long it runs. This list becomes the map you write the first draft from."}
    ]}
  ]}
 ]})json",
    R"json({"id": "short_story",
 "name": "Short Story",
 "category": "Short Story",
 "description": "A classic five-section arc for tight, focused short fiction.",
 "masterContext": "---\n# Master Context\n\n## Form\nShort fiction. Every word earns its place.\n\n## Central Tension\n[What is the one conflict this story turns on?]\n\n## POV & Voice\n[Whose eyes do we see through, and how do they sound?]\n\n## AI Assistant Rules\nDemand precision. Cut filler wherever you find it.\nFlag summarised action that should be shown in scene.\n---",
 "structure": [
  {"type": "part", "title": "The Story", "children": [
    {"type": "chapter", "title": "The Narrative", "children": [
      {"type": "section", "title": "Opening", "guide": "Begin in action or a moment charged with tension. Establish your protagonist, their world, and what is at stake — quickly. You have very little runway. The first sentence must earn the second."},
      {"type": "section", "title": "Rising Action", "guide": "Complicate the situation with every scene. Each obstacle should push your protagonist closer to a choice they cannot avoid. Cut anything that does not tighten the tension or reveal something new about the character."},
      {"type": "section", "title": "Climax", "guide": "Bring the central tension to its breaking point. Your protagonist acts, or fails to act, and the whole story turns on that moment. Keep it on the page and in scene, in real time, rather than summarised after the fact."},
      {"type": "section", "title": "Falling Action", "guide": "Show the immediate consequences of the climax. Let the dust settle for a moment so the reader can feel what has been won or lost. In a short story this may be a single paragraph, so make every line of it count."},
      {"type": "section", "title": "Resolution", "guide": "End with an image, a line or a realisation that resonates beyond the final word. You do not need to tie up every thread. Leave the reader with something to carry out of the story and think about afterwards."}
    ]}
  ]}
 ]})json",
    R"json({"id": "screenplay",
 "name": "Screenplay",
 "category": "Screenplay",
 "description": "Three-act structure with scene-based chapters for film and TV.",
 "masterContext": "---\n# Master Context\n\n## Format\nScenes are the primary unit: scene heading (INT./EXT., location, DAY/NIGHT), action lines, dialogue.\n\n## Logline\n[When ___ happens, a ___ must ___ or else ___.]\n\n## Genre & Tone\n[What kind of film or series is this, and how should it feel?]\n\n## AI Assistant Rules\nFilm is visual. Flag internal states that cannot be shown on screen.\nPush for subtext in every scene and every line of dialogue.\n---",
 "structure": [
  {"type": "part", "title": "Act 1", "children": [
    {"type": "chapter", "title": "The Setup", "children": [
      {"type": "section", "title": "Scene 1 — Ordinary World", "guide": "Open on your protagonist in their everyday world and show, in pictures and action, who they are. Establish the tone and the genre within the first pages. Plant the want and the flaw that the story will test."},
      {"type": "section", "title": "Scene 2 — Inciting Incident", "guide": "Disrupt the ordinary world with an event your protagonist cannot ignore. Make it visual and concrete: something happens on screen. By the end of this scene the central question of the story has been posed."},
      {"type": "section", "title": "Scene 3 — End of Act 1", "guide": "Your protagonist commits to the journey and crosses into the world of the second act. The decision must be active and it must cost something. Close the act on an image that makes the shift unmistakable."}
    ]}
  ]},
  {"type": "part", "title": "Act 2", "children": [
    {"type": "chapter", "title": "Rising Conflict", "children": [
      {"type": "section", "title": "Scene 4 — New Situation", "guide": "Put your protagonist in unfamiliar territory where their old habits fail them. Introduce allies, enemies and the rules of this new world through action, not explanation. Each scene should change the situation a little."},
      {"type": "section", "title": "Scene 5 — Midpoint", "guide": "Turn the story with a false victory or a false defeat. Raise the stakes and reveal new information that changes what your protagonist is fighting for. From here on the protagonist drives the action."},
      {"type": "section", "title": "Scene 6 — Complications", "guide": "Escalate the conflict. The antagonist pushes back, plans go wrong and relationships start to strain. Let your protagonist's flaw cause real damage, shown on screen in what people do rather than explained in dialogue."},
      {"type": "section", "title": "Scene 7 — Crisis", "guide": "Bring your protagonist to the lowest point and force a hard choice between two goods or two evils. The choice reveals who they really are under pressure. End the act on that decision, played out in action."}
    ]}
  ]},
  {"type": "part", "title": "Act 3", "children": [
    {"type": "chapter", "title": "Resolution", "children": [
      {"type": "section", "title": "Scene 8 — Climax", "guide": "Stage the final confrontation as a visual set piece. Your protagonist must win or lose through their own actions, not through rescue or coincidence. Pay off the setups you planted earlier and resolve the central question."},
      {"type": "section", "title": "Scene 9 — Resolution", "guide": "Show the new world in a few brief images. Echo the opening so the audience can see how far your protagonist has come since the first scene. Get out quickly once the story has been told, and trust the final image."}
    ]}
  ]}
 ]})json",
    R"json({"id": "stage_play",
 "name": "Stage Play",
 "category": "Stage Play",
 "description": "Two-act dramatic structure with scenes for the stage.",
 "masterContext": "---\n# Master Context\n\n## Constraints\nEverything must be stageable. No scene changes within a scene.\nAll exposition through dialogue and action.\n\n## Central Conflict\n[What do the characters want that they cannot all have?]\n\n## Characters\n[Who is on stage, and what does each of them want?]\n\n## AI Assistant Rules\nChallenge any spectacle the stage cannot give. Push for subtext.\nEvery scene must change the situation.\n---",
 "structure": [
  {"type": "part", "title": "Act 1", "children": [
    {"type": "chapter", "title": "Scene 1", "children": [
      {"type": "section", "title": "Exposition", "guide": "Establish the world of the play, its people and the pressure already building under the surface. Reveal the backstory through conflict and action, never through characters telling each other what they both already know."}
    ]},
    {"type": "chapter", "title": "Scene 2", "children": [
      {"type": "section", "title": "Complication", "guide": "Introduce the event or the revelation that upsets the balance. The characters' wants now collide directly, in the room and in front of the audience. End the scene on a situation that cannot stay as it is."}
    ]}
  ]},
  {"type": "part", "title": "Act 2", "children": [
    {"type": "chapter", "title": "Scene 1", "children": [
      {"type": "section", "title": "Rising Stakes", "guide": "Raise the cost of failure for every character on stage. Alliances shift and secrets come out into the open. Every entrance and every exit should change the balance of power between the people in the room."}
    ]},
    {"type": "chapter", "title": "Scene 2", "children": [
      {"type": "section", "title": "Crisis", "guide": "Push the central conflict to the point where someone must make a choice that cannot be undone. Keep it in the room, between the characters, in what they say to each other and in what they leave unsaid."}
    ]},
    {"type": "chapter", "title": "Scene 3", "children": [
      {"type": "section", "title": "Resolution", "guide": "Show the consequences of that choice and where each character is left standing. The final moment on stage should carry the meaning of the whole play. Trust the audience to feel it without any explanation."}
    ]}
  ]}
 ]})json",
    R"json({"id": "poetry_collection",
 "name": "Poetry Collection",
 "category": "Poetry",
 "description": "A simple structure for a poetry collection. Each section is one poem.",
 "masterContext": "---\n# Master Context\n\n## Collection\n[What binds these poems together: a theme, a voice, an occasion?]\n\n## Form\n[Free verse, fixed forms or a mix? Which constraints do you hold to?]\n\n## AI Assistant Rules\nPoetry is compression. Do NOT paraphrase the poems.\nAsk whether each word is the exact word.\n---",
 "structure": [
  {"type": "part", "title": "Poems", "children": [
    {"type": "chapter", "title": "Collection", "children": [
      {"type": "section", "title": "Poem 1", "guide": "Write your first poem here. Rename each section with your poem's title. Add new sections for additional poems as you need them."},
      {"type": "section", "title": "Poem 2", "guide": "Your second poem."},
      {"type": "section", "title": "Poem 3", "guide": "Your third poem."}
    ]}
  ]}
 ]})json",
    R"json({"id": "nonfiction_academic",
 "name": "Non-fiction / Academic",
 "category": "Non-fiction",
 "description": "Standard academic structure from introduction through conclusion.",
 "masterContext": "---\n# Master Context\n\n## Central Argument\n[State your thesis in one or two sentences]\n\n## Audience\n[Who is this book for, and what do they already know?]\n\n## Method\n[How do you build and support your argument?]\n\n## AI Assistant Rules\nChallenge every claim: where is the evidence, and does the logic hold?\nNEVER invent citations. Mark a needed source as [CITE NEEDED].\nPush for precision in every definition and every sentence.\n---",
 "structure": [
  {"type": "part", "title": "The Book", "children": [
    {"type": "chapter", "title": "Introduction", "children": [
      {"type": "section", "title": "Background", "guide": "Set out the context of your subject: what is already known, why it matters and to whom. Give the reader just enough history to follow your argument. End by pointing toward the problem the book sets out to address."},
      {"type": "section", "title": "Research Questions", "guide": "State the questions your book sets out to answer, as precisely as you can. Explain why they are still open and why they matter now. Every later chapter should serve at least one of the questions you name here."},
      {"type": "section", "title": "Overview", "guide": "Give the reader a map of the book: what each chapter does and how the argument builds from one to the next. Keep it brief and concrete. A reader should be able to find their way back to any point from here."}
    ]},
    {"type": "chapter", "title": "Literature Review", "children": [
      {"type": "section", "title": "Existing Research", "guide": "Summarise the main lines of existing research and the positions scholars have taken on your subject. Group the work by argument rather than by author. Show where your own position fits in this landscape."},
      {"type": "section", "title": "Gaps in the Literature", "guide": "Identify what the existing research has missed, misread or left untested. Be specific, and be fair to the work you criticise. The gap you name here is the one your book fills, so state it as clearly as you can."}
    ]},
    {"type": "chapter", "title": "Methodology", "children": [
      {"type": "section", "title": "Research Design", "guide": "Explain the overall shape of your study and why it suits your questions. Describe the scope, the cases or sources, and the reasoning behind your choices. Anticipate the most obvious objections and answer them."},
      {"type": "section", "title": "Methods", "guide": "Describe exactly how you gathered and analysed your material, in enough detail that another researcher could repeat the work. State the limits of each method openly, and explain why you chose it over the alternatives."}
    ]},
    {"type": "chapter", "title": "Findings", "children": [
      {"type": "section", "title": "Results", "guide": "Present what you found, clearly and without interpretation for now. Use tables or figures where they genuinely help. Report the findings that complicate your argument as well as the ones that support it."},
      {"type": "section", "title": "Analysis", "guide": "Work through what the results show, one step at a time. Connect each finding back to your research questions. Distinguish carefully between what the evidence proves and what it only suggests or leaves open."}
    ]},
    {"type": "chapter", "title": "Discussion", "children": [
      {"type": "section", "title": "Interpretation", "guide": "Explain what your findings mean in the light of the existing research. Show where you confirm, extend or overturn earlier work, and why. Make the significance of your argument explicit rather than leaving it implied."},
      {"type": "section", "title": "Limitations", "guide": "Name the limits of your study honestly: the data, the methods and the scope. Explain how each limit affects your conclusions. A clear account of its weaknesses makes the whole argument stronger, not weaker."},
      {"type": "section", "title": "Implications", "guide": "Spell out what follows from your findings for theory, for practice and, where relevant, for policy. Be concrete about who should think or act differently as a result, and why the evidence supports the change."}
    ]},
    {"type": "chapter", "title": "Conclusion", "children": [
      {"type": "section", "title": "Summary", "guide": "Restate your central argument and the main findings in a few paragraphs. Show how the chapters together answer the research questions you set out at the start. Do not introduce new material or new evidence here."},
      {"type": "section", "title": "Future Research", "guide": "Point to the questions your work opens up and the studies that could answer them. Be specific enough that another researcher could pick up the thread. End with the larger stakes of the field and your place in it."}
    ]}
  ]}
 ]})json",
    R"json({"id": "memoir",
 "name": "Memoir / Autobiography",
 "category": "Memoir",
 "description": "A shaped chronological narrative arc for life writing.",
 "masterContext": "---\n# Master Context\n\n## The Central Truth\n[What is the one truth this memoir tells?]\n\n## Scope\n[Which years and which part of your life does it cover?]\n\n## Voice\n[How do you sound on the page: wry, tender, plain, angry?]\n\n## AI Assistant Rules\nChallenge self-pity and self-aggrandisement alike. Do NOT invent details.\nMemoir is shaped narrative, not a record of everything that happened.\n---",
 "structure": [
  {"type": "part", "title": "Early Life", "children": [
    {"type": "chapter", "title": "Origins", "children": [
      {"type": "section", "title": "The World I Was Born Into", "guide": "Recreate the place and the time you came from through concrete sensory detail. Show the forces that shaped your family before you arrived. Let the reader see that world as you first saw it, before you understood it."},
      {"type": "section", "title": "The People Who Made Me", "guide": "Bring the people who shaped you to life as full characters, with their contradictions intact. Show them in scenes rather than describing them. What did each of them give you, and what did each of them cost you?"}
    ]}
  ]},
  {"type": "part", "title": "Becoming", "children": [
    {"type": "chapter", "title": "The Turning Point", "children": [
      {"type": "section", "title": "Before", "guide": "Show who you were before everything changed: your habits, your beliefs, the things you took for granted. The reader needs to know this earlier self well in order to feel the full weight of what comes next in the story."},
      {"type": "section", "title": "The Event", "guide": "Tell the turning point in scene, moment by moment, as you lived it at the time. Resist explaining what it meant for now. Let the reader go through it with only the knowledge you had then, and nothing more."},
      {"type": "section", "title": "Immediate Aftermath", "guide": "Show the first days and weeks after the event, the shock and the practical chaos of it. Capture how you coped, whether badly or well. Be honest about what you did not understand then and only learned much later."}
    ]}
  ]},
  {"type": "part", "title": "Reckoning", "children": [
    {"type": "chapter", "title": "Living With It", "children": [
      {"type": "section", "title": "The Long Work", "guide": "Trace the slow work of living with what happened: the setbacks, the small gains, the people who helped and the ones who failed you. Show change as a long process rather than as a single sudden moment of insight."},
      {"type": "section", "title": "What I Know Now", "guide": "Reflect on what the experience taught you, from where you stand today. Earn this reflection through the scenes that came before it. Avoid tidy lessons, and admit openly what still remains unresolved for you."}
    ]}
  ]},
  {"type": "part", "title": "Arrival", "children": [
    {"type": "chapter", "title": "The Life You Have", "children": [
      {"type": "section", "title": "Today", "guide": "Show your life as it is now, in a concrete scene set in the present day. Let the reader measure the distance you have travelled since the beginning. The present should feel lived in on the page, not summarised."},
      {"type": "section", "title": "What Remains", "guide": "Close on what endures: a question, a relationship, an image or a truth you carry forward. Echo an image from the opening pages. Leave the reader with the shape of a whole life rather than with a neat moral."}
    ]}
  ]}
 ]})json",
    R"json({"id": "journal_diary",
 "name": "Journal / Diary",
 "category": "Journal",
 "description": "Date-based sections for daily or regular journal entries.",
 "masterContext": "---\n# Master Context\n\n## Purpose\nPrivate record. Write without audience. Honesty over craft.\n\n## AI Assistant Rules\nDo NOT edit entries unless asked. Help with what the writer means.\nNEVER summarise or compress an entry.\n---",
 "structure": [
  {"type": "part", "title": "Journal", "children": [
    {"type": "chapter", "title": "Entries", "children": [
      {"type": "section", "title": "Entry 1", "guide": "Begin your first entry here. Rename each section with the date or a short title that captures the day. Add new sections as needed — one per entry."},
      {"type": "section", "title": "Entry 2", "guide": "Your second entry."},
      {"type": "section", "title": "Entry 3", "guide": "Your third entry."}
    ]}
  ]}
 ]})json",
};

// How deep the outline walk goes: parts, chapters, sections.
constexpr int kMaxDepth = 3;

Result<std::string> string_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
    return it->get<std::string>();
}

Result<TemplateNode> parse_node(const nlohmann::json& j, int depth) {
    if (!j.is_object()) return fail("invalid type for a template node, expected an object");
    if (depth > 64) return fail("template nodes nested too deeply");
    TemplateNode n;
    auto type = string_field(j, "type");
    if (!type) return type.failure();
    auto title = string_field(j, "title");
    if (!title) return title.failure();
    n.type = std::move(*type);
    n.title = std::move(*title);
    if (auto g = j.find("guide"); g != j.end() && !g->is_null()) {
        if (!g->is_string()) return fail("invalid type for `guide`, expected a string or null");
        n.guide = g->get<std::string>();
    }
    if (auto c = j.find("children"); c != j.end() && !c->is_null()) {
        if (!c->is_array()) return fail("invalid type for `children`, expected a list");
        for (const auto& child : *c) {
            auto parsed = parse_node(child, depth + 1);
            if (!parsed) return parsed.failure();
            n.children.push_back(std::move(*parsed));
        }
    }
    return n;
}

}  // namespace

void to_json(Json& j, const TemplateNode& n) {
    Json children = Json::array();
    for (const auto& c : n.children) children.push_back(c);
    RecordWriter(j, 4).add("type", n.type).add("title", n.title).add("guide", n.guide).add("children", std::move(children));
}

void to_json(Json& j, const BookTemplate& t) {
    Json structure = Json::array();
    for (const auto& n : t.structure) structure.push_back(n);
    RecordWriter(j, 6)
        .add("id", t.id)
        .add("name", t.name)
        .add("category", t.category)
        .add("description", t.description)
        .add("masterContext", t.master_context)
        .add("structure", std::move(structure));
}

Result<BookTemplate> parse_template(std::string_view text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    if (!j.is_object()) return fail("invalid type for a template, expected an object");
    BookTemplate t;
    struct Field {
        const char* key;
        std::string* target;
    };
    for (auto [key, target] : {Field{"id", &t.id}, Field{"name", &t.name}, Field{"category", &t.category},
                               Field{"description", &t.description}, Field{"masterContext", &t.master_context}}) {
        auto value = string_field(j, key);
        if (!value) return value.failure();
        *target = std::move(*value);
    }
    auto structure = j.find("structure");
    if (structure == j.end() || !structure->is_array()) return fail("missing or invalid field `structure`");
    for (const auto& node : *structure) {
        auto parsed = parse_node(node, 1);
        if (!parsed) return parsed.failure();
        t.structure.push_back(std::move(*parsed));
    }
    return t;
}

Result<std::vector<BookTemplate>> list_templates() {
    std::vector<BookTemplate> out;
    for (const char* text : kTemplateTexts) {
        auto t = parse_template(text);
        if (!t) return t.failure();
        out.push_back(std::move(*t));
    }
    return out;
}

Result<BookTemplate> find_template(const std::string& id) {
    for (const char* text : kTemplateTexts) {
        auto t = parse_template(text);
        if (t && t->id == id) return std::move(*t);
    }
    return fail("Template '" + id + "' not found");
}

Status insert_node(olvane::db::Conn& db, const std::string& id, const std::string& type, const std::string& title,
                   const std::optional<std::string>& parent_id, std::int64_t position, const std::string& now,
                   const std::string& book_id) {
    auto r = db.exec(
        "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) "
        "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, ?)",
        {id, type, title, parent_id, position, now, now, book_id});
    if (!r) return r.failure();
    return {};
}

Status insert_guide(olvane::db::Conn& db, const std::string& node_id, const std::string& guide, const std::string& now) {
    // The built-in guides hold no character that HTML would need escaped.
    auto r = db.exec("INSERT OR REPLACE INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, ?)",
                       {node_id, "<p><em>" + guide + "</em></p>", now});
    if (!r) return r.failure();
    return {};
}

Status create_book_from_template(AppState& state, const std::string& book_id, const std::string& title,
                                 const std::string& author, const std::string& now, const std::string& cover_color,
                                 std::optional<std::int64_t> word_goal, std::optional<std::int64_t> daily_word_goal,
                                 const std::string& template_id) {
    // An unknown template is reported even before the database is open.
    auto tpl = find_template(template_id);
    if (!tpl) return tpl.failure();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // One transaction: a failure part-way never leaves a book with half its outline.
    auto done = (*pool)->transaction<bool>([&](olvane::db::Conn& db) -> Result<bool> {
        auto book = commands::db::insert_book(db, {.id = book_id,
                                                   .title = title,
                                                   .author = author,
                                                   .now = now,
                                                   .word_goal = word_goal.value_or(0),
                                                   .daily_word_goal = daily_word_goal.value_or(0),
                                                   .cover_color = cover_color,
                                                   .master_context = tpl->master_context});
        if (!book) return book.failure();

        // Pre-order: each node before its children, positions restarting at 0
        // under every parent.
        std::function<Status(const std::vector<TemplateNode>&, const std::optional<std::string>&, int)> walk =
            [&](const std::vector<TemplateNode>& nodes, const std::optional<std::string>& parent, int depth) -> Status {
            if (depth > kMaxDepth) return {};
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const auto& n = nodes[i];
                const std::string id = utils::uuid_v4();
                if (auto r = insert_node(db, id, n.type, n.title, parent, static_cast<std::int64_t>(i), now, book_id); !r) return r;
                if (n.guide) {
                    if (auto r = insert_guide(db, id, *n.guide, now); !r) return r;
                }
                if (auto r = walk(n.children, id, depth + 1); !r) return r;
            }
            return {};
        };
        if (auto r = walk(tpl->structure, std::nullopt, 1); !r) return r.failure();
        return true;
    });
    if (!done) return done.failure();
    return {};
}

void register_template_commands(Dispatcher& d) {
    d.add("list_templates", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(list_templates());
    });
    d.add("create_book_from_template", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto title = a.text("title");
        auto author = a.text("author");
        auto now = a.text("now");
        auto cover_color = a.text("coverColor");
        auto word_goal = a.opt_i64("wordGoal");
        auto daily_word_goal = a.opt_i64("dailyWordGoal");
        auto template_id = a.text("templateId");
        if (!a.ok()) return a.failure();
        return json_result(
            create_book_from_template(c.state, book_id, title, author, now, cover_color, word_goal, daily_word_goal, template_id));
    });
}

}  // namespace olvane::commands::templates
